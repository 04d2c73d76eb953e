#pragma once
// The kind of a file as a person names it, for messages about files that are not what was wanted.

#include <sys/stat.h>

#include <string_view>

namespace vantle {

// "a regular file", "a folder", "a symbolic link", "a FIFO", "a socket", "a character device",
// "a block device" or "a special file", by the type bits of `mode`.
inline std::string_view FileKindName(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

}  // namespace vantle
