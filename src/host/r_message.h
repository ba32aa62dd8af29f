// The messages the caller of a sharded tree writes to its workers (internal
// to the R package's glue): a request's bytes, in the pieces in which they
// are written to a worker's socket.
#ifndef VORN_HOST_R_MESSAGE_H
#define VORN_HOST_R_MESSAGE_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
// The bytes serialize(object, NULL, xdr = xdr) gives (format version 3), as a
// list of raw vectors of piece bytes each, the last one shorter: written once
// into their places, rather than into a buffer that grows as they come and
// is then copied piece by piece.
SEXP vorn_serialize(SEXP object, SEXP xdr, SEXP piece);
}

#endif
