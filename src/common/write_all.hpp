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
enum class ReplaceStep { Create, Chmod, Write, Close, Rename };
struct ReplaceFailure {
  ReplaceStep Step;
  int Errno;
};

// Replaces `path` with `content` in one step: a temporary file in the same folder (owner-only from
// its creation, then given `mode`), written, synced and renamed over `path`, so a reader sees the
// old file or the new one, never a part. The temporary file is removed on failure.
tl::expected<void, ReplaceFailure> ReplaceFileAtomically(const std::string& path,
                                                         std::string_view content, mode_t mode);

}  // namespace vantle
