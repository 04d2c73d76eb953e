#pragma once
// Writing a whole buffer to a file descriptor.

#include <sys/types.h>

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vantle {

// Writes every byte to `fd`, going on after short writes and interrupted calls. False, with errno
// set by the failed write (EIO for a write that took nothing), when one fails.
bool WriteAll(int fd, std::string_view bytes);

// The step of a file replacement that failed, with its errno, so each caller words it its own way.
// Refuse: the path names something that is neither replaced nor written to; Reason says what.
enum class ReplaceStep { Refuse, Create, Chmod, Write, Close, Rename };
struct ReplaceFailure {
  ReplaceStep Step;
  int Errno;
  std::string Reason = {};
};

// Replaces `path` with `content` in one step: a temporary file in the same folder (owner-only from
// its creation, then given `mode`), written, synced and renamed over `path`, so a reader sees the
// old file or the new one, never a part. The temporary file is removed on failure.
tl::expected<void, ReplaceFailure> ReplaceFileAtomically(const std::string& path,
                                                         std::string_view content, mode_t mode);

// Writes `content` to an output file a person named (a run report, a test plan). A missing path
// or a regular file is replaced with ReplaceFileAtomically (`mode`). Anything else is never
// replaced, so a planted link cannot redirect the write and nothing but the path itself changes:
// the program's standard output or error (also through a link such as /dev/stdout) gets the bytes
// on that descriptor; a FIFO that someone reads, a terminal and /dev/null are written through
// (opened without blocking, never created or emptied); any other link or special file is refused
// with ReplaceStep::Refuse and a Reason ("it is a symbolic link to /etc/passwd (a regular file);
// ...").
tl::expected<void, ReplaceFailure> WriteOutputFile(const std::string& path,
                                                   std::string_view content, mode_t mode);

// `requested` as open(2) would create it under the process's file-creation mask.
mode_t CreationMode(mode_t requested);

}  // namespace vantle
