#pragma once
// URL parsing and reference resolution, as the endpoint, requests and CI build addresses use them.
// Small on purpose: the CI providers parse URLs without the HTTP client.

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantle::http {

// A parsed URL: scheme://userinfo@host/path?query#fragment, each part as the user gave it.
struct Url {
  std::string Scheme;    // lower case, without "://"; empty for a bare path
  std::string Userinfo;  // before "@", when given
  std::string Host;      // host with optional ":port"
  std::string Path;      // as written (percent escapes kept)
  std::string Query;     // after "?", without it
  std::string Fragment;  // after "#", without it
  bool HasAuthority = false;
  bool HasQuery = false;

  // Parses URL text. Fails on control characters, bad percent escapes, a host name with a character
  // a host cannot hold (a blank), a missing "]" or a bad port, with texts like
  // `parse "http://[::1": missing ']' in host`. A text without a scheme is a path.
  static Result<Url> Parse(std::string_view text);

  // Resolves a reference against this URL (standard reference resolution): an absolute path
  // replaces this URL's path, a full URL replaces everything.
  Result<Url> Resolve(std::string_view reference) const;

  // The URL as text.
  std::string String() const;

  // The path with its percent escapes decoded ("/my%20repo" gives "/my repo").
  std::string DecodedPath() const;
};

}  // namespace vantle::http
