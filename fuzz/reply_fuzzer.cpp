// Decodes an arbitrary server reply into the records the commands read most.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "api/models.hpp"
#include "http/json_body.hpp"

namespace {

// Each call starts with a fresh record, and the status is dropped because a refused value is a
// normal outcome here.
template <class T>
void Decode(const nlohmann::ordered_json& value) {
  T record;
  (void)vantle::api::DecodeJSON(value, record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The false argument turns parse exceptions off: malformed input gives a discarded value, and
  // the next line ends the run before any decoder sees it.
  auto value = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  Decode<vantle::api::Account>(value);
  Decode<vantle::api::Launch>(value);
  Decode<vantle::api::Launches>(value);
  Decode<vantle::api::Jobs>(value);
  Decode<vantle::api::TestPlan>(value);
  Decode<vantle::api::TestSessionResponse>(value);
  Decode<vantle::api::ExternalRunResponse>(value);
  vantle::http::ErrorResponse body;
  (void)vantle::http::DecodeErrorBody(value, body);
  return 0;
}
