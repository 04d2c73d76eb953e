// Secret names, URL password redaction and control characters.

#include "common/secrets.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace vantle {
namespace {

// Parts of names (upper case, "_" for any separator) that mark a value as a secret.
constexpr std::string_view kSecretWords[] = {"TOKEN",   "SECRET",     "PASSWORD",
                                             "PASSWD",  "PASSPHRASE", "CREDENTIAL",
                                             "PRIVATE", "API_KEY",    "ACCESS_KEY"};
constexpr std::string_view kSecretEndings[] = {"_KEY", "_PAT"};

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Characters that end the authority part of a URL: after one of them an "@" is no longer the end
// of a user's credentials.
bool EndsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
         c == '"' || c == '\'' || c == '<' || c == '>';
}

}  // namespace

bool IsSecretName(std::string_view name) {
  std::string upper = ToUpper(name);
  for (char& c : upper) {
    if (c == '.' || c == '-') c = '_';
  }
  for (std::string_view word : kSecretWords) {
    if (upper.find(word) != std::string::npos) return true;
  }
  for (std::string_view ending : kSecretEndings) {
    if (HasSuffix(upper, ending)) return true;
  }
  return false;
}

std::string RedactUrlPasswords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t pos = 0;
  while ((pos = text.find("://", pos)) != std::string_view::npos) {
    // A scheme is at least one scheme character right before "://".
    if (pos == 0 || !IsSchemeChar(text[pos - 1])) {
      pos += 3;
      continue;
    }
    const std::size_t authority = pos + 3;
    std::size_t end = authority;
    while (end < text.size() && !EndsAuthority(text[end])) ++end;
    const std::size_t at = text.substr(authority, end - authority).rfind('@');
    if (at == std::string_view::npos) {
      pos = end;
      continue;
    }
    const std::string_view userinfo = text.substr(authority, at);
    const std::size_t colon = userinfo.find(':');
    if (colon != std::string_view::npos) {
      out.append(text.substr(copied, authority + colon + 1 - copied));
      out.append(kMaskedValue);
      copied = authority + at;
    }
    pos = end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string ReplaceControlChars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F: the C1 controls, which some terminals obey as escape sequences.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string SafeForDisplay(std::string_view text) {
  return ReplaceControlChars(RedactUrlPasswords(text));
}

}  // namespace vantle
