// Decodes an arbitrary server reply into the records the commands read most.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/models.hpp"
#include "common/json_reader.hpp"
#include "http/json_body.hpp"
#include "http/token.hpp"

namespace {

// Decodes into a fresh record, so nothing left by one type can affect the next. The status is
// dropped because a refusal is a normal outcome here; only a crash or a sanitizer report counts.
template <class T>
void Decode(const nlohmann::ordered_json& value) {
  T record;
  (void)vantle::api::DecodeJSON(value, record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Through the reader every reply takes, nesting bound included.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = vantle::ParseJson(text);
  // Text that is not JSON ends here, so ServerText and ParseTokenReply below get only raw text
  // that has already parsed.
  if (!parsed) return 0;
  const nlohmann::ordered_json& value = *parsed;
  // One value is tried as each type whatever its shape, which also exercises the wrong-type paths.
  Decode<vantle::api::Account>(value);
  Decode<vantle::api::Launch>(value);
  Decode<vantle::api::Launches>(value);
  Decode<vantle::api::Jobs>(value);
  Decode<vantle::api::TestPlan>(value);
  Decode<vantle::api::TestSessionResponse>(value);
  Decode<vantle::api::ExternalRunResponse>(value);
  vantle::http::ErrorResponse body;
  (void)vantle::http::DecodeErrorBody(value, body);
  (void)vantle::http::ServerText(text);
  (void)vantle::http::ParseTokenReply("application/json", text, std::chrono::steady_clock::now());
  return 0;
}
