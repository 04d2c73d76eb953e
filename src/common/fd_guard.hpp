#pragma once
// A file descriptor closed on every path out of a scope.

#include <unistd.h>

#include <cerrno>

namespace vantle {

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Closes now and returns the close error (0 when it succeeded).
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace vantle
