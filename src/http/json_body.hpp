#pragma once
// What the client puts on the wire and reads back besides the caller's records: the encoding of
// JSON request bodies and the server's error body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json_reader.hpp"

namespace vantle::http {

// Compact JSON text of a request body: "<", ">" and "&" (and the line separators U+2028, U+2029)
// escaped inside texts, invalid UTF-8 replaced, and a final line feed.
std::string EncodeJSONBody(const JsonValue& value);

// The most of a server's text (an error body, a message) that an error shows or a report stores.
inline constexpr std::size_t kMaxShownServerText = 4096;

// A text the server sent, made fit to be shown: control characters replaced (see
// ReplaceControlChars) and, beyond kMaxShownServerText bytes, cut and marked so ("… [cut: 5242880
// bytes in all]"). `longer` says that `text` is already only the start of what the server sent.
std::string ServerText(std::string_view text, bool longer = false);

// The server's JSON error body; also what every reply status outside 200..299 turns into.
struct ErrorResponse {
  std::string Method;          // the request method (not in the body)
  std::int64_t Timestamp = 0;  // timestamp
  std::string Path;            // path, as the server reports it
  std::string Err;             // error: short error name
  std::int64_t Status = 0;     // status, as the server reports it in the body
  std::string Message;         // message; the raw body text when the body is not JSON

  // "<method> <path>: <status> <message>".
  std::string Error() const;
};

// Reads a server error body field by field: a field of an unexpected type (a `timestamp` sent as a
// date) is left empty and the others still count. Fails when the value is not a JSON object, or
// when a field could not be read and no message was (the caller then shows the raw body); the
// fields read stay set.
Status DecodeErrorBody(const JsonValue& value, ErrorResponse& body);

}  // namespace vantle::http
