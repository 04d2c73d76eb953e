#pragma once
// Reports in a legacy encoding (a `windows-1252` or `ISO-8859-15` declaration) are decoded to
// UTF-8 before parsing; the XML parser reads UTF-8 and UTF-16/32 itself.

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantle::junit {

// The name in the XML declaration's `encoding` pseudo-attribute, or nothing.
std::string DeclaredEncoding(std::string_view xml);

struct Decoded {
  bool converted = false;  // false: the text is for the parser as it is
  std::string text;        // the text in UTF-8 when converted
};

// Converts the text from its declared encoding to UTF-8 with iconv. Fails with a reason naming the
// encoding when the C library does not know it or the bytes are not valid in it.
Result<Decoded> DecodeToUtf8(std::string_view xml);

}  // namespace vantle::junit
