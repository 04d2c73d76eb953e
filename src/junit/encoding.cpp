/*
 * Turns a report's bytes, handed over in pieces, into UTF-8 text. Pieces are held back until the
 * head shows the encoding, a byte-order mark counting before the XML declaration; after that each
 * piece is converted through iconv, or passed on as it is when no converter was opened. Push takes
 * the pieces in order and Finish comes once after the last. The views returned point into the
 * caller's bytes or into buffers the decoder reuses, so use them before the next call.
 */
#include "junit/encoding.hpp"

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

// Encodings that need no conversion (UTF-16 and UTF-32 are known by their byte-order mark, which
// a declaration of them comes with).
bool NeedsNoConversion(std::string_view lowered) {
  static constexpr std::string_view kOwn[] = {"utf-8",    "utf8",     "us-ascii", "ascii",
                                              "utf-16",   "utf-16le", "utf-16be", "utf-32",
                                              "utf-32le", "utf-32be"};
  return std::find(std::begin(kOwn), std::end(kOwn), lowered) != std::end(kOwn);
}

// The encoding the first bytes announce by a byte-order mark (or, for UTF-16 without one, by
// the shape of "<?"), and the length of the mark.
std::pair<std::string_view, std::size_t> EncodingOfMark(std::string_view head) {
  // Tested before UTF-16LE, whose mark FF FE also begins this one. The explicit length keeps the
  // zero bytes, where a plain literal would end.
  if (head.starts_with(std::string_view("\xFF\xFE\0\0", 4))) return {"UTF-32LE", 4};
  if (head.starts_with(std::string_view("\0\0\xFE\xFF", 4))) return {"UTF-32BE", 4};
  if (head.starts_with("\xEF\xBB\xBF")) return {"UTF-8", 3};
  if (head.starts_with("\xFF\xFE")) return {"UTF-16LE", 2};
  if (head.starts_with("\xFE\xFF")) return {"UTF-16BE", 2};
  if (head.starts_with(std::string_view("<\0?\0", 4))) return {"UTF-16LE", 0};
  if (head.starts_with(std::string_view("\0<\0?", 4))) return {"UTF-16BE", 0};
  return {{}, 0};
}

// Bytes enough to read the declaration: it ends with "?>" and is short.
bool HeadComplete(std::string_view head) {
  // Four bytes are the longest mark; FF FE alone could still be UTF-16LE or UTF-32LE.
  if (head.size() < 4) return false;
  if (!head.starts_with("<?xml")) return true;
  // The 1024-byte cap stops a declaration that never closes from holding back the whole report.
  return head.find("?>") != std::string_view::npos || head.size() >= 1024;
}

}  // namespace

std::string DeclaredEncoding(std::string_view xml) {
  if (!xml.starts_with("<?xml")) return {};
  const std::string_view declaration = xml.substr(0, xml.find("?>"));
  const auto key = declaration.find("encoding");
  if (key == std::string_view::npos) return {};
  // Skips the 8 letters of "encoding"; blanks may stand on either side of the "=".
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

Utf8Decoder::~Utf8Decoder() {
  if (converter_ != reinterpret_cast<iconv_t>(-1)) ::iconv_close(converter_);
}

Status Utf8Decoder::Start(std::string_view head) {
  started_ = true;
  const auto [marked, mark_length] = EncodingOfMark(head);
  // Counts the mark as read, so it is cut from the text and error positions still count from the
  // report's first byte.
  consumed_ = mark_length;
  std::string encoding(marked);
  if (encoding.empty()) {
    encoding = DeclaredEncoding(head);
    // The declaration was readable as single bytes, so a UTF-16 or UTF-32 name here cannot be true
    // and the text passes unchanged.
    if (encoding.empty() || NeedsNoConversion(Lowered(encoding))) return Ok();
  }
  if (encoding == "UTF-8") return Ok();  // its mark is left out, the text goes as it is
  converter_ = ::iconv_open("UTF-8", encoding.c_str());
  if (converter_ == reinterpret_cast<iconv_t>(-1)) {
    return Fail(
        fmt::format("cannot decode the report: the encoding \"{}\" is not known", encoding));
  }
  encoding_ = std::move(encoding);
  return Ok();
}

Result<std::string_view> Utf8Decoder::Convert(std::string_view bytes) {
  if (converter_ == reinterpret_cast<iconv_t>(-1)) return bytes;
  std::string input;
  // Puts the start of a cut character before its remaining bytes; `input` must outlive the iconv
  // call, as `bytes` now points into it.
  if (!carry_.empty()) {
    input = std::move(carry_) + std::string(bytes);
    carry_.clear();
    bytes = input;
  }
  // One iconv call has to do, so the room is generous: 100 bytes in get 416 out.
  out_.resize(bytes.size() * 4 + 16);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* out = out_.data();
  std::size_t out_left = out_.size();
  const std::size_t result = ::iconv(converter_, &in, &in_left, &out, &out_left);
  // EINVAL only means that the piece ends inside a character, which the next piece may complete.
  if (result == static_cast<std::size_t>(-1) && errno != EINVAL) {
    return Fail(fmt::format("cannot decode the report as \"{}\": an invalid character at byte {}",
                            encoding_, consumed_ + (bytes.size() - in_left)));
  }
  consumed_ += bytes.size() - in_left;
  carry_.assign(in, in_left);  // a character cut by the end of the piece
  out_.resize(out_.size() - out_left);
  return std::string_view(out_);
}

Result<std::string_view> Utf8Decoder::StartWithHead() {
  VANTLE_TRY(Start(head_));
  // Kept in a member because Convert may return a view of this very text.
  held_ = head_.substr(std::min<std::size_t>(consumed_, head_.size()));  // without the mark
  head_.clear();
  head_.shrink_to_fit();
  return Convert(held_);
}

Result<std::string_view> Utf8Decoder::Push(std::string_view bytes) {
  if (started_) return Convert(bytes);
  head_.append(bytes);
  if (!HeadComplete(head_)) return std::string_view();
  return StartWithHead();
}

Result<std::string_view> Utf8Decoder::Finish() {
  std::string_view text;
  // A report too short to complete its head is decoded only here.
  if (!started_) {
    VANTLE_TRY_ASSIGN(text, StartWithHead());
  }
  // In UTF-16LE, a mark, one letter and a stray byte make 5 bytes: 4 are consumed, and the error
  // names byte 4.
  if (!carry_.empty()) {
    return Fail(
        fmt::format("cannot decode the report as \"{}\": an incomplete character at byte {}",
                    encoding_, consumed_));
  }
  return text;
}

}  // namespace vantle::junit
