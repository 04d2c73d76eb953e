/*
 * String helpers for messages, lists, URLs and JSON text, which return new values and keep no
 * state between calls. Quote and CharCount both walk their input with DecodeRune, which gives an
 * invalid byte the length 1, so they move forward on malformed UTF-8 too. FormatList builds on
 * Join, and PlainLibraryMessage on HasPrefix.
 */
#include "common/text.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace vantle {
namespace {

// Decodes one UTF-8 code point at text[i]; returns {code point, length} or {-1, 1} when invalid.
std::pair<long, std::size_t> DecodeRune(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  long cp = 0;
  long min = 0;
  // The high bits of the first byte give the length, and `min` is the smallest code point that
  // needs that many bytes. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  // A sequence cut short by the end of the text is invalid; without this test the loop would read
  // past the view.
  if (i + len > text.size()) return {-1, 1};
  for (std::size_t k = 1; k < len; k++) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (C0 80 decodes to 0, below its minimum of 0x80), values beyond
  // Unicode's range and UTF-16 surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, len};
}

// Works by exclusion: a code point not listed here counts as printable, even one that Unicode has
// not assigned.
bool IsPrintableRune(long cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;  // C1 controls
  if (cp == 0xAD) return false;               // soft hyphen
  if (cp >= 0x2028 && cp <= 0x2029) return false;
  if (cp == 0xFEFF) return false;
  return true;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = DecodeRune(text, i);
    if (cp < 0) {
      // Only this one byte is skipped, so a valid character after it is still read whole: the
      // bytes FF 41 become \xffA.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      i += 1;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (IsPrintableRune(cp)) {
          out.append(text.substr(i, len));
        } else if (cp < 0x80) {
          out += fmt::format("\\x{:02x}", cp);
        } else if (cp < 0x10000) {
          out += fmt::format("\\u{:04x}", cp);
        } else {
          out += fmt::format("\\U{:08x}", cp);
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

// Items are neither quoted nor escaped, so the two items "a b" and "c" read [a b c], just like
// three items.
std::string FormatList(const std::vector<std::string>& items) {
  return "[" + Join(items, " ") + "]";
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); i++) {
    if (i > 0) out.append(sep);
    out += items[i];
  }
  return out;
}

// Gives one part more than there are separators, empty ones included: "a,,b" split at "," yields
// "a", "" and "b", and an empty text yields one empty part.
std::vector<std::string> Split(std::string_view text, std::string_view sep) {
  std::vector<std::string> parts;
  // An empty separator would be found at `start` again and again, and the loop below would never
  // end.
  if (sep.empty()) {
    parts.emplace_back(text);
    return parts;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::toupper is undefined for negative values other
  // than EOF, which a plain char can hold for non-ASCII bytes. ToLower does the same.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string TrimSpace(std::string_view text) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  // The range [b, e) shrinks from both sides; for an all-blank text b reaches e and the result is
  // empty.
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && is_space(text[b])) b++;
  while (e > b && is_space(text[e - 1])) e--;
  return std::string(text.substr(b, e - b));
}

bool HasPrefix(std::string_view text, std::string_view prefix) {
  // substr stops at the end of the text, so a prefix longer than the text simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

bool HasSuffix(std::string_view text, std::string_view suffix) {
  // The size test must come first: for a longer suffix the subtraction would wrap around and
  // substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Works on bytes, so a multi-byte character becomes several escapes: "é &" gives "%C3%A9+%26". A
// literal "+" becomes "%2B" and stays distinct from a blank.
std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// Counts code points, not bytes or screen columns: "é" stored as C3 A9 counts once, and an invalid
// byte counts as one.
std::size_t CharCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    i += DecodeRune(text, i).second;
    count++;
  }
  return count;
}

std::string EscapeHTMLInJSON(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (char c : json_text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string PlainLibraryMessage(std::string_view what) {
  constexpr std::string_view kJsonTag = "[json.exception.";
  constexpr std::string_view kYamlTag = "yaml-cpp: ";
  constexpr std::string_view kYamlAt = "error at ";
  if (HasPrefix(what, kJsonTag)) {
    // The tag ends at the first "] ", so "[json.exception.parse_error.101] parse error" becomes
    // "parse error". If that end is not found, the text stays whole.
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  } else if (HasPrefix(what, kYamlTag)) {
    what.remove_prefix(kYamlTag.size());
    if (HasPrefix(what, kYamlAt)) what.remove_prefix(kYamlAt.size());
  }
  return std::string(what);
}

}  // namespace vantle
