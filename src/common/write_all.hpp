#pragma once
// Writing a whole buffer to a file descriptor.

#include <string_view>

namespace vantle {

// Writes every byte to `fd`, going on after short writes and interrupted calls. False, with errno
// set by the failed write (EIO for a write that took nothing), when one fails.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace vantle
