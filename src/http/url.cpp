// URL parsing, reference resolution and query escaping.

#include <cctype>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/text.hpp"
#include "http/url.hpp"

namespace vantle::http {
namespace {

// The cast matters because `isxdigit` is undefined for negative values, which a plain `char` can
// hold for bytes from 0x80 up.
bool IsHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Callers pass the whole input as `text`, not the piece being checked, so the message quotes what
// the user typed.
tl::unexpected<Error> ParseError(std::string_view text, std::string_view reason) {
  return Fail(fmt::format("parse {}: {}", Quote(text), reason));
}

// The first bad percent escape of a part ("%zz", "%4"), or "".
std::string BadEscape(std::string_view part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') continue;
    // Both digits must lie inside the part: in "%4" the index 0 + 2 reaches the size 2, so "%4"
    // comes back as the bad escape. The size test runs first and keeps the two digit reads in
    // bounds.
    if (i + 2 >= part.size() || !IsHex(part[i + 1]) || !IsHex(part[i + 2])) {
      return std::string(part.substr(i, 3));
    }
    // Steps over the two digits just checked; the loop's own increment passes the "%".
    i += 2;
  }
  return "";
}

// Splits "scheme:rest"; no scheme when the text does not start with a letter followed by scheme
// characters up to a colon.
Result<std::pair<std::string, std::string_view>> SplitScheme(std::string_view text,
                                                             std::string_view whole) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      // A digit, "+", "-" or "." can't begin a scheme, so "1a:b" is returned whole with an empty
      // scheme; Parse then refuses it for the colon in its first segment.
      if (i == 0) return std::pair<std::string, std::string_view>{"", text};
      continue;
    }
    if (c == ':') {
      if (i == 0) return ParseError(whole, "missing protocol scheme");
      // The first colon ends the scheme whatever follows it: "localhost:8080" gives the scheme
      // "localhost" and the rest "8080". The rest is a view into the caller's text and must not
      // outlive it.
      return std::pair<std::string, std::string_view>{ToLower(text.substr(0, i)),
                                                      text.substr(i + 1)};
    }
    // Another character, such as the "/" in "a/b:c", means that a later colon belongs to the path.
    break;
  }
  return std::pair<std::string, std::string_view>{"", text};
}

// `port` must not be empty, since `substr(1)` throws on an empty view. A lone ":" passes, as there
// is no digit to check.
Status CheckPort(std::string_view port, std::string_view whole) {
  // `port` includes its leading colon.
  for (char c : port.substr(1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return ParseError(whole, fmt::format("invalid port {} after host", Quote(port)));
    }
  }
  return Ok();
}

// Characters a host name may hold as they are: letters, digits, "-._~", the sub-delimiters, ":" of
// the port, the brackets of an IPv6 address, and any byte of a UTF-8 name.
bool HostCharAllowed(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c))) {
    return true;
  }
  return std::string_view("-._~!$&'()*+,;=:[]<>\"%").find(c) != std::string_view::npos;
}

Status CheckHost(std::string_view host, std::string_view whole) {
  for (char c : host) {
    if (!HostCharAllowed(c)) {
      return ParseError(whole,
                        fmt::format("invalid character {} in host name", Quote(std::string(1, c))));
    }
  }
  // A bracketed address has colons of its own, so the port is looked for only after the "]". The
  // search for the last colon further down would take ":1]" from "[::1]" as a port.
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return ParseError(whole, "missing ']' in host");
    std::string_view after = host.substr(close + 1);
    if (after.empty()) return Ok();
    if (after.front() != ':') {
      return ParseError(whole, fmt::format("invalid port {} after host", Quote(after)));
    }
    return CheckPort(after, whole);
  }
  std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) VANTLE_TRY(CheckPort(host.substr(colon), whole));
  return Ok();
}

// Removes "." and ".." segments of an absolute path.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string> out;
  std::vector<std::string> parts = Split(path, "/");
  // Starts at 1 because piece 0 is the empty text before the leading slash. That is why the path
  // must be absolute: the first segment of a relative one would be lost.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& seg = parts[i];
    bool last = i + 1 == parts.size();
    if (seg == ".") {
      // A final "." or ".." names a folder, so an empty last piece keeps the trailing slash:
      // "/a/b/.." leaves "a" and "", which join to "/a/".
      if (last) out.emplace_back();
    } else if (seg == "..") {
      // With nothing left to remove, ".." is dropped, so "/../a" gives "/a" and a path can't climb
      // above the root.
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else {
      out.push_back(seg);
    }
  }
  return "/" + Join(out, "/");
}

}  // namespace

Result<Url> Url::Parse(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return ParseError(text, "invalid control character in URL");
    }
  }
  Url url;
  std::string_view rest = text;
  // The fragment is cut off first, so a "?", "/" or ":" inside it is never taken for a delimiter
  // of the other parts.
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.Fragment = std::string(rest.substr(hash + 1));
    if (std::string bad = BadEscape(url.Fragment); !bad.empty()) {
      return ParseError(text, fmt::format("invalid URL escape {}", Quote(bad)));
    }
    rest = rest.substr(0, hash);
  }
  if (text == "*") {
    url.Path = "*";
    return url;
  }
  VANTLE_TRY_ASSIGN(auto scheme, SplitScheme(rest, text));
  url.Scheme = scheme.first;
  rest = scheme.second;
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    // Set even when nothing follows the "?", so that String can write "a?" back and Resolve can
    // tell an empty query from an absent one.
    url.HasQuery = true;
    url.Query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    url.HasAuthority = true;
    // The last "@" separates the host, so "a@b@host" gives the user info "a@b" and the host
    // "host".
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.Userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    VANTLE_TRY(CheckHost(authority, text));
    url.Host = std::string(authority);
  } else if (url.Scheme.empty()) {
    // A relative path may not carry a colon in its first segment (it would read as a scheme).
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) {
      return ParseError(text, "first path segment in URL cannot contain colon");
    }
  }
  url.Path = std::string(rest);
  if (std::string bad = BadEscape(url.Path); !bad.empty()) {
    return ParseError(text, fmt::format("invalid URL escape {}", Quote(bad)));
  }
  return url;
}

Result<Url> Url::Resolve(std::string_view reference) const {
  VANTLE_TRY_ASSIGN(Url ref, Parse(reference));
  // A reference with its own scheme takes nothing from this URL. Its dot segments are removed only
  // from a path starting with "/"; the "x" of "mailto:x" stays as it is.
  if (!ref.Scheme.empty()) {
    if (!ref.Path.empty() && ref.Path.front() == '/') ref.Path = RemoveDotSegments(ref.Path);
    return ref;
  }
  // Starting from the reference keeps its query and fragment; this URL's own fragment is never
  // carried over.
  Url out = ref;
  out.Scheme = Scheme;
  if (ref.HasAuthority) {
    if (!out.Path.empty()) out.Path = RemoveDotSegments(out.Path);
    return out;
  }
  out.HasAuthority = HasAuthority;
  out.Userinfo = Userinfo;
  out.Host = Host;
  if (ref.Path.empty()) {
    out.Path = Path;
    if (!ref.HasQuery) {
      out.HasQuery = HasQuery;
      out.Query = Query;
    }
    return out;
  }
  if (ref.Path.front() == '/') {
    out.Path = RemoveDotSegments(ref.Path);
    return out;
  }
  // A relative path replaces the last segment of this URL's path.
  std::string base = Path;
  if (base.empty() && HasAuthority) base = "/";
  std::size_t slash = base.rfind('/');
  // Everything up to the last slash is kept: "/a/b" with "c" gives "/a/c", and "/a/b/" with "c"
  // gives "/a/b/c".
  std::string merged = slash == std::string::npos ? ref.Path : base.substr(0, slash + 1) + ref.Path;
  // A merged path without a leading slash skips the clean-up, which would drop its first segment.
  out.Path = merged.empty() || merged.front() != '/' ? merged : RemoveDotSegments(merged);
  return out;
}

std::string Url::String() const {
  std::string out;
  if (!Scheme.empty()) out += Scheme + ":";
  if (HasAuthority) {
    out += "//";
    if (!Userinfo.empty()) out += Userinfo + "@";
    out += Host;
    // Parse leaves a path after an authority empty or starting with "/"; this covers fields set by
    // hand, where host and path would otherwise run together.
    if (!Path.empty() && Path.front() != '/') out += "/";
  }
  out += Path;
  if (HasQuery) out += "?" + Query;
  if (!Fragment.empty()) out += "#" + Fragment;
  return out;
}

std::string Url::DecodedPath() const {
  // Expects a hex digit, which the caller checks first: "B" becomes "b" and gives 1 + 10 = 11.
  auto hex = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c))
               ? c - '0'
               : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
  };
  std::string out;
  out.reserve(Path.size());
  for (std::size_t i = 0; i < Path.size(); ++i) {
    // Parse has refused bad escapes, so every "%" starts two hex digits.
    if (Path[i] == '%' && i + 2 < Path.size() && IsHex(Path[i + 1]) && IsHex(Path[i + 2])) {
      // "%2F" gives 2 * 16 + 15 = 47, a "/" that can no longer be told from a separator. Decoding
      // is a single pass, so "%2541" gives "%41" and not "A".
      out.push_back(static_cast<char>(hex(Path[i + 1]) * 16 + hex(Path[i + 2])));
      i += 2;
    } else {
      out.push_back(Path[i]);
    }
  }
  return out;
}

}  // namespace vantle::http
