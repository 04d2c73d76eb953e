/*
 * Turns an errno value into readable text and builds an Error from it, so that callers can
 * recognise a missing file by its kind.
 */
#include "common/system_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vantle {

std::string SystemReason(int err, ReasonCase letter_case) {
  std::string text = std::strerror(err);
  // Only the first letter changes; capitals further on stay.
  if (letter_case == ReasonCase::Lower && !text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error SystemError(std::string_view op, std::string_view path, int err, ReasonCase letter_case) {
  return Error(fmt::format("{} {}: {}", op, path, SystemReason(err, letter_case)),
               err == ENOENT ? ErrorKind::NotFound : ErrorKind::Generic);
}

}  // namespace vantle
