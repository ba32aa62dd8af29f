// The worker's side of a sharded tree's connections (internal to the R
// package's glue).
#ifndef VORN_HOST_R_SOCKET_H
#define VORN_HOST_R_SOCKET_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
// Turns off Nagle's algorithm (sets TCP_NODELAY) on each connected TCP socket
// of this process whose peer port is `port` (an integer), and returns how many
// it set. A parallel worker writes its reply in pieces of a few kilobytes:
// with Nagle on, each piece after the first waits for the caller's
// acknowledgement, which the caller's kernel may hold back for 40 ms, once
// per reply. Does nothing, and returns 0, where sockets are not descriptors
// (Windows) or the port is NA.
SEXP vorn_tcp_nodelay(SEXP port);
}

#endif
