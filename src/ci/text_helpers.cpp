/*
 * Cuts a known ending off a text; an empty ending leaves the text as it was.
 */
#include "ci/providers.hpp"

namespace vantle::ci {

std::string TrimSuffix(std::string_view text, std::string_view suffix) {
  if (text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix) {
    text.remove_suffix(suffix.size());
  }
  return std::string(text);
}

}  // namespace vantle::ci
