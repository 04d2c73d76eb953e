#include "watcher/errors.hpp"

#include <string_view>

namespace vantle::watcher {

std::string SkipError::Text() const {
  return "skipped: " + Reason;
}

vantle::Error SkipError::ToError() const {
  return vantle::Error(Text());
}

bool IsSkipByChoice(const vantle::Error& err) {
  // The texts are fixed: "skipped: <Reason>", and the processor's "skipped cause parent file: "
  // before the parent's text.
  static constexpr std::string_view kParent = "skipped cause parent file: ";
  std::string_view text = err.what();
  while (text.substr(0, kParent.size()) == kParent) text.remove_prefix(kParent.size());
  return text.substr(0, 9) == "skipped: ";
}

}  // namespace vantle::watcher
