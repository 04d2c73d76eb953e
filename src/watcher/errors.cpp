#include "watcher/errors.hpp"

namespace vantle::watcher {

std::string SkipError::Text() const {
  return "skipped: " + Reason;
}

vantle::Error SkipError::ToError() const {
  return vantle::Error(Text());
}

}  // namespace vantle::watcher
