/*
 * Collects the VANTLE variables of the process and converts them to and from one Base64 text.
 * Packing goes from environ through a sorted map and JSON to Base64; unpacking reverses this, and
 * SetVantleEnvironment then writes the result back to the process. IsVantleVariable filters names
 * both when collecting and when applying, so foreign names in a packed text are skipped.
 */
#include "ci/environment.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ci/ci.hpp"
#include "common/json_reader.hpp"
#include "common/text.hpp"

// Must stay at global scope: declared inside the namespace it would name a different variable.
extern char** environ;

namespace vantle::ci {
namespace {

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Checks padded standard Base64 (line breaks ignored) and returns it without line breaks, or the
// offset of the first byte that makes it invalid.
Result<std::string> CleanBase64(std::string_view text) {
  // Error offsets count in this cleaned text, so line breaks before the bad byte are not included.
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') clean.push_back(c);
  }
  auto illegal = [](std::size_t at) {
    return Fail(fmt::format("illegal base64 data at input byte {}", at));
  };
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if (IsBase64Char(clean[i])) continue;
    if (clean[i] != '=') return illegal(i);
    // Padding ends the text: "x=" closes a quantum after two data characters, "=" after three.
    std::size_t in_quantum = i % 4;
    // One data character carries only six bits, too few for a byte, so padding cannot come this
    // early.
    if (in_quantum < 2) return illegal(i);
    // "QQ=" lacks its second "=" and is reported at 3, just past the end.
    if (in_quantum == 2 && (i + 1 >= clean.size() || clean[i + 1] != '=')) return illegal(i + 1);
    std::size_t end = in_quantum == 2 ? i + 2 : i + 1;
    // Nothing may follow the padding: "QQ==QQ==" fails at 4.
    if (end != clean.size()) return illegal(end);
    return clean;
  }
  // Unpadded text fails at the start of its incomplete group: "QUJDRA" has six characters and is
  // reported at 4.
  if (clean.size() % 4 != 0) return illegal(clean.size() - clean.size() % 4);
  return clean;
}

Result<std::string> DecodeBase64(std::string_view text) {
  VANTLE_TRY_ASSIGN(const std::string clean, CleanBase64(text));
  if (clean.empty()) return std::string();
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return Fail("illegal base64 data");
  // EVP_DecodeBlock counts padding as zero bytes in its result. "QUI=" decodes to three bytes, and
  // dropping one for the "=" leaves "AB".
  std::size_t padding = 0;
  for (auto it = clean.rbegin(); it != clean.rend() && *it == '='; ++it) ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::string EncodeBase64(std::string_view bytes) {
  // Four characters for each started group of three bytes, so 4 bytes need 8. EVP_EncodeBlock also
  // writes a closing NUL, which lands on the string's own terminator.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<EnvironmentVariables> DecodeObjectOfTexts(std::string_view text) {
  auto parsed = ParsePlainJson(text);
  if (!parsed) return Fail("invalid packed environment: " + parsed.error().message);
  nlohmann::json value = std::move(*parsed);
  if (!value.is_object()) {
    return Fail(
        fmt::format("json: cannot unmarshal {} into an object of texts", value.type_name()));
  }
  EnvironmentVariables vars;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // A single value that is not a text rejects the whole object, so callers get no partial map.
    if (!it.value().is_string()) {
      return Fail(fmt::format("json: cannot unmarshal {} into the text value of {}",
                              it.value().type_name(), Quote(it.key())));
    }
    vars.Values[it.key()] = it.value().get<std::string>();
  }
  return vars;
}

bool HasNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

}  // namespace

// The token's name passes this test. Excluding VANTLE_CI_ENV keeps a pack from containing an
// earlier pack and from replacing its own carrier when applied.
bool IsVantleVariable(std::string_view name) {
  return HasPrefix(name, "VANTLE") && name != kVantleCIEnv;
}

Result<std::string> EnvironmentVariables::ToBase64() const {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : Values) object[name] = value;
  std::string text;
  try {
    // Bytes that are not UTF-8 become U+FFFD rather than failing the whole pack.
    text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return Fail(PlainLibraryMessage(e.what()));
  }
  // The escaping works on the finished JSON text, so it has to come before the Base64 step.
  return EncodeBase64(EscapeHTMLInJSON(text));
}

// Variables are set in name order, and those set before a failure stay set.
Status EnvironmentVariables::SetVantleEnvironment() const {
  for (const auto& [name, value] : Values) {
    if (!IsVantleVariable(name)) continue;
    // setenv cannot take "=" in a name, and a NUL would cut the name or value short.
    if (name.find('=') != std::string::npos || HasNul(name) || HasNul(value)) {
      return Fail(fmt::format("setenv {}: invalid argument", Quote(name)));
    }
    if (setenv(name.c_str(), value.c_str(), 1) != 0) {
      return Fail(fmt::format("setenv {}: {}", Quote(name), std::strerror(errno)));
    }
  }
  return Ok();
}

void EnvironmentVariables::Print(std::ostream& out) const {
  for (const auto& [name, value] : Values) out << name << " = " << value << '\n';
  out.flush();
}

EnvironmentVariables NewEnvironmentMap() {
  EnvironmentVariables vars;
  // The array ends with a null entry, and environ itself can be null once the environment has been
  // cleared.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // The first "=" ends the name, so "VANTLE_X=a=b" yields the value "a=b".
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = text.substr(0, eq);
    // The token has to be dropped here, since ToBase64 and Print write out whatever the map holds.
    if (!IsVantleVariable(name) || name == kVantleToken) continue;
    vars.Values[std::string(name)] = std::string(text.substr(eq + 1));
  }
  return vars;
}

Result<EnvironmentVariables> NewEnvironmentMapFromBase64(std::string_view packed) {
  VANTLE_TRY_ASSIGN(const std::string decoded, DecodeBase64(packed));
  return DecodeObjectOfTexts(decoded);
}

Result<EnvironmentVariables> NewEnvironmentMapFromVantleEnvironment() {
  // An unset variable reads as empty text here, so InitEnv checks for a value before calling.
  return NewEnvironmentMapFromBase64(GetEnv(kVantleCIEnv));
}

void PrintVantleEnv(std::ostream& out) {
  NewEnvironmentMap().Print(out);
}

}  // namespace vantle::ci
