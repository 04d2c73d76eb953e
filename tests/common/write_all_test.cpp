#include "common/write_all.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace vantle {
namespace {

// A pipe holds far less than this, so every byte arrives only while the reader drains it.
TEST(WriteAll, WritesEveryByteOfABufferLargerThanThePipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string sent(1 << 20, 'x');
  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) received.append(chunk, n);
  });
  const bool written = WriteAll(fds[1], sent);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(written);
  EXPECT_EQ(received, sent);
}

TEST(WriteAll, FailsWithTheWritesErrno) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  errno = 0;
  EXPECT_FALSE(WriteAll(fds[1], "lost"));
  EXPECT_EQ(errno, EBADF);
  ::close(fds[0]);
}

TEST(WriteAll, NothingToWriteSucceedsWithoutAWrite) {
  EXPECT_TRUE(WriteAll(-1, ""));
}

}  // namespace
}  // namespace vantle
