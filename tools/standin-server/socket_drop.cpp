/*
 * Walks /proc/self/fd, so it relies on Linux, asks the kernel for the peer and local ports of the
 * sockets it finds there, and shuts down the first one whose pair matches.
 */
#include "socket_drop.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vantle::standin {
namespace {

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  // No TCP port is -1, so a socket of another family, such as a Unix socket, matches no real port
  // pair.
  return -1;
}

bool IsConnection(int fd, int local_port, int remote_port) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  // A listening socket has no peer, so this call fails and the listener is passed over even though
  // its local port matches.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  if (PortOf(peer) != remote_port) return false;
  sockaddr_storage self{};
  length = sizeof(self);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0) return false;
  return PortOf(self) == local_port;
}

}  // namespace

bool DropConnection(int local_port, int remote_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  bool dropped = false;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which do not parse as numbers, and the descriptor that opendir itself
    // holds.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    if (IsConnection(static_cast<int>(fd), local_port, remote_port)) {
      // An abortive close would race with the library's own close of the descriptor; shutting
      // down both directions ends the connection for the client without touching the descriptor.
      dropped = ::shutdown(static_cast<int>(fd), SHUT_RDWR) == 0;
      break;
    }
  }
  closedir(dir);
  return dropped;
}

}  // namespace vantle::standin
