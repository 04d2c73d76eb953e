#include "http/json_body.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/secrets.hpp"
#include "common/text.hpp"

namespace vantle::http {

std::string EncodeJSONBody(const JsonValue& value) {
  // Invalid UTF-8 in a text is replaced rather than failing the whole request.
  std::string text = value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
  text = EscapeHTMLInJSON(text);
  // U+2028 and U+2029 end lines in JavaScript: escape them as well, as they can only occur in
  // texts.
  for (auto [raw, escaped] :
       {std::pair<std::string_view, std::string_view>{"\xE2\x80\xA8", "\\u2028"},
        {"\xE2\x80\xA9", "\\u2029"}}) {
    for (std::size_t pos = text.find(raw); pos != std::string::npos;
         pos = text.find(raw, pos + escaped.size())) {
      text.replace(pos, raw.size(), escaped);
    }
  }
  text.push_back('\n');
  return text;
}

std::string ServerText(std::string_view text, bool longer) {
  if (text.size() <= kMaxShownServerText && !longer) return ReplaceControlChars(text);
  std::size_t keep = std::min(text.size(), kMaxShownServerText);
  // Never end inside a UTF-8 sequence: back off over continuation bytes.
  while (keep > 0 && keep < text.size() &&
         (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  const std::string total =
      longer ? fmt::format("more than {}", text.size()) : fmt::format("{}", text.size());
  return fmt::format("{}… [cut: {} bytes in all]", ReplaceControlChars(text.substr(0, keep)),
                     total);
}

std::string ErrorResponse::Error() const {
  return fmt::format("{} {}: {} {}", Method, Path, Status, Message);
}

Status DecodeErrorBody(const JsonValue& value, ErrorResponse& body) {
  if (!value.is_object()) return Fail(CannotUnmarshal(value, "value of type ErrorResponse"));
  VANTLE_TRY_ASSIGN(auto reader, JsonObjectReader::Open(value, "ErrorResponse"));
  // Each field on its own: a type error drops that field only.
  std::optional<vantle::Error> first_error;
  auto keep_first_error = [&first_error](Status read) {
    if (!read && !first_error) first_error = std::move(read.error());
  };
  keep_first_error(reader.Read("timestamp", body.Timestamp));
  keep_first_error(reader.Read("path", body.Path));
  keep_first_error(reader.Read("error", body.Err));
  keep_first_error(reader.Read("status", body.Status));
  keep_first_error(reader.Read("message", body.Message));
  if (first_error && body.Message.empty()) return Fail(std::move(*first_error));
  return Ok();
}

}  // namespace vantle::http
