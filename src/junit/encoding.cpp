#include "junit/encoding.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace vantle::junit {
namespace {

std::string Lowered(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Encodings the parser reads without help (UTF-16 and UTF-32 need their byte-order mark, which a
// declaration of them comes with).
bool ParserReadsItself(std::string_view lowered) {
  static constexpr std::string_view kOwn[] = {"utf-8",    "utf8",     "us-ascii", "ascii",
                                              "utf-16",   "utf-16le", "utf-16be", "utf-32",
                                              "utf-32le", "utf-32be"};
  return std::find(std::begin(kOwn), std::end(kOwn), lowered) != std::end(kOwn);
}

bool StartsWithByteOrderMark(std::string_view xml) {
  return xml.starts_with("\xEF\xBB\xBF") || xml.starts_with("\xFF\xFE") ||
         xml.starts_with("\xFE\xFF");
}

}  // namespace

std::string DeclaredEncoding(std::string_view xml) {
  if (!xml.starts_with("<?xml")) return {};
  const std::string_view declaration = xml.substr(0, xml.find("?>"));
  const auto key = declaration.find("encoding");
  if (key == std::string_view::npos) return {};
  auto pos = declaration.find_first_not_of(" \t\r\n", key + 8);
  if (pos == std::string_view::npos || declaration[pos] != '=') return {};
  pos = declaration.find_first_not_of(" \t\r\n", pos + 1);
  if (pos == std::string_view::npos || (declaration[pos] != '"' && declaration[pos] != '\'')) {
    return {};
  }
  const char quote = declaration[pos];
  const auto end = declaration.find(quote, pos + 1);
  if (end == std::string_view::npos) return {};
  return std::string(declaration.substr(pos + 1, end - pos - 1));
}

Result<Decoded> DecodeToUtf8(std::string_view xml) {
  if (StartsWithByteOrderMark(xml)) return Decoded{};
  const std::string encoding = DeclaredEncoding(xml);
  if (encoding.empty() || ParserReadsItself(Lowered(encoding))) return Decoded{};

  const iconv_t converter = ::iconv_open("UTF-8", encoding.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    return Fail(
        fmt::format("cannot decode the report: the encoding \"{}\" is not known", encoding));
  }
  Decoded decoded{true, std::string(xml.size() * 4 + 16, '\0')};
  char* in = const_cast<char*>(xml.data());
  std::size_t in_left = xml.size();
  char* out = decoded.text.data();
  std::size_t out_left = decoded.text.size();
  const std::size_t result = ::iconv(converter, &in, &in_left, &out, &out_left);
  const int error = errno;
  ::iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) {
    return Fail(fmt::format("cannot decode the report as \"{}\": {} at byte {}", encoding,
                            error == EINVAL ? "an incomplete character" : "an invalid character",
                            xml.size() - in_left));
  }
  decoded.text.resize(decoded.text.size() - out_left);
  return decoded;
}

}  // namespace vantle::junit
