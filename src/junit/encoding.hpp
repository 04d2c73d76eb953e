#pragma once
// Reports reach the XML reader as UTF-8: a report in UTF-16 or UTF-32 (by its byte-order mark) or
// declared in a legacy encoding (`windows-1252`, `ISO-8859-15`) is decoded with iconv piece by
// piece as it is read, so a report of any size is decoded in bounded memory.

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantle::junit {

// The name in the XML declaration's `encoding` pseudo-attribute, or nothing.
std::string DeclaredEncoding(std::string_view xml);

// Turns the bytes of a report, given in pieces, into UTF-8 text. Fails with a reason naming the
// encoding when the C library does not know it or the bytes are not valid in it.
class Utf8Decoder {
 public:
  Utf8Decoder() = default;
  Utf8Decoder(const Utf8Decoder&) = delete;
  Utf8Decoder& operator=(const Utf8Decoder&) = delete;
  ~Utf8Decoder();

  // The UTF-8 text of the bytes so far (valid until the next call); bytes that may still be part
  // of the declaration or of a character are held back.
  Result<std::string_view> Push(std::string_view bytes);
  // What was held back; fails when the report ends inside a character.
  Result<std::string_view> Finish();

 private:
  Status Start(std::string_view head);
  Result<std::string_view> StartWithHead();
  Result<std::string_view> Convert(std::string_view bytes);

  bool started_ = false;
  std::string head_;  // the first bytes, until the encoding is known
  std::string held_;  // those bytes once it is, without a byte-order mark
  iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
  std::string encoding_;  // the encoding converted from, for messages
  std::string carry_;     // the start of a character cut by the end of a piece
  std::string out_;
  std::uint64_t consumed_ = 0;  // bytes of the report converted so far
};

}  // namespace vantle::junit
