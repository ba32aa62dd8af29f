#include "host/r_socket.h"

#ifndef _WIN32
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <vector>
#endif

namespace {

#ifndef _WIN32
// The open descriptors of this process, from the system's listing where there
// is one, else the first 1024 numbers.
std::vector<int> openDescriptors() {
  std::vector<int> fds;
  for (const char* listing : {"/proc/self/fd", "/dev/fd"}) {
    DIR* dir = opendir(listing);
    if (dir == nullptr) continue;
    int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      char* end = nullptr;
      long fd = std::strtol(entry->d_name, &end, 10);
      if (*end == '\0' && end != entry->d_name && fd != own) fds.push_back(static_cast<int>(fd));
    }
    closedir(dir);
    return fds;
  }
  for (int fd = 0; fd < 1024; fd++) fds.push_back(fd);
  return fds;
}

// The peer port of a connected TCP socket, or -1 for any other descriptor.
int tcpPeerPort(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return -1;
  sockaddr_storage peer{};
  length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -1;
  if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
  if (peer.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
  }
  return -1;
}

int setNoDelay(int port) {
  int set = 0;
  for (int fd : openDescriptors()) {
    int on = 1;
    if (tcpPeerPort(fd) == port && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) {
      set++;
    }
  }
  return set;
}
#else
int setNoDelay(int) { return 0; }
#endif

}  // namespace

extern "C" SEXP vorn_tcp_nodelay(SEXP port) {
  int p = Rf_asInteger(port);
  return Rf_ScalarInteger(p == NA_INTEGER ? 0 : setNoDelay(p));
}
