/*
 * Names and writes the files that records and attachments go into, and gathers a test's output as
 * it is read in pieces. Depending on its mode, OutputCollector drops the text, appends it to a
 * string in memory, or buffers it for a file while scanning its lines for markers. The file is
 * created only at the first flush, and can be closed and reopened between elements. Finish comes
 * after the last element and hands over the file's name and markers.
 */
#include "junit/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "common/md5.hpp"
#include "common/write_all.hpp"
#include "junit/mapping.hpp"

namespace vantle::junit {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes the value's lowest `digits` nibbles as lowercase hex, most significant first.
char* PutHex(char* out, std::uint64_t value, int digits) {
  // Higher bits are masked off, so callers only shift the part they want to the bottom.
  for (int i = digits - 1; i >= 0; --i) *out++ = kHexDigits[(value >> (4 * i)) & 0xF];
  return out;
}

// Output is written out in pieces of this size.
constexpr std::size_t kOutputBuffer = 64 * 1024;
// A marker line is short; longer lines are not read for markers (the text still goes out).
constexpr std::size_t kMarkerLineLimit = 64 * 1024;

Error WriteError(const std::filesystem::path& path, int error) {
  return Error(fmt::format("cannot write {}: {}", path.string(), std::strerror(error)));
}

}  // namespace

std::string NewUuid() {
  // One generator per thread lets pool workers draw names without a lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::uint64_t high = (random() & ~0xF000ULL) | 0x4000ULL;       // version 4
  const std::uint64_t low = (random() & ~(3ULL << 62)) | (2ULL << 62);  // variant 10
  std::string text(36, '-');
  char* out = text.data();
  // The + 1 steps over a dash already in the text.
  out = PutHex(out, high >> 32, 8) + 1;
  out = PutHex(out, high >> 16, 4) + 1;
  out = PutHex(out, high, 4) + 1;
  out = PutHex(out, low >> 48, 4) + 1;
  PutHex(out, low, 12);
  return text;
}

std::string StableUuid(std::initializer_list<std::string_view> parts) {
  Md5 md5;
  for (const std::string_view part : parts) {
    md5.Update(part.data(), part.size());
    // Feeds the literal's terminating zero byte as a separator, so the parts "ab", "c" and "a",
    // "bc" give different names.
    md5.Update("", 1);
  }
  std::string hex = md5.FinishHex();
  hex[12] = '3';                                             // version 3
  // Keeps the digit's low two bits and sets the top one, giving 8, 9, a or b; "f" becomes "b".
  hex[16] = kHexDigits[8 | (HexDigitValue(hex[16]) & 0x3)];  // variant 10
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

Status WriteFile(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(WriteError(path, errno));
  if (!WriteAll(fd, content)) {
    // Saved first because close may change errno.
    const int error = errno;
    ::close(fd);
    return Fail(WriteError(path, error));
  }
  // Some file systems report a failed write only on close.
  if (::close(fd) != 0) return Fail(WriteError(path, errno));
  return Ok();
}

OutputCollector::~OutputCollector() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputCollector::BeginElement() {
  // Separates the texts of successive elements, and also ends the marker line of the previous one.
  if (any_text_) (void)Append("\n");
}

Status OutputCollector::Append(std::string_view text) {
  if (text.empty() || keep_ == KeepOutput::Nothing) return Ok();
  any_text_ = true;
  if (keep_ == KeepOutput::InMemory) {
    memory_->append(text);
    return Ok();
  }
  if (!any_nonblank_ && text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    any_nonblank_ = true;
  }
  ScanLines(text);
  buffer_.append(text);
  if (buffer_.size() >= kOutputBuffer) return Flush();
  return Ok();
}

// Carries an unfinished line over in `line_`, so a marker split between two pieces is still read
// whole. An overlong line is ignored up to its newline.
void OutputCollector::ScanLines(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view piece = text.substr(0, end);
    if (!line_too_long_) {
      if (line_.size() + piece.size() > kMarkerLineLimit) {
        line_too_long_ = true;
        line_.clear();
      } else {
        line_.append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    if (!line_too_long_) ReadMarkers(line_, markers_);
    line_.clear();
    line_too_long_ = false;
    text.remove_prefix(end + 1);
  }
}

Status OutputCollector::Flush() {
  if (buffer_.empty()) return Ok();
  // The name is drawn once; with O_APPEND, a flush after EndElement reopens the same file and
  // continues it.
  if (source_.empty()) source_ = NewUuid() + "-attachment.txt";
  const std::filesystem::path path = *dir_ / source_;
  if (fd_ < 0) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) return Fail(WriteError(path, errno));
  }
  if (!WriteAll(fd_, buffer_)) return Fail(WriteError(path, errno));
  buffer_.clear();
  return Ok();
}

Status OutputCollector::EndElement() {
  if (keep_ != KeepOutput::InFiles || fd_ < 0) return Ok();
  // Only a file already begun is carried on; a short text waits in the buffer for Finish.
  VANTLE_TRY(Flush());
  const int fd = fd_;
  // Cleared before closing so that the destructor cannot close the descriptor a second time.
  fd_ = -1;
  if (::close(fd) != 0) return Fail(WriteError(*dir_ / source_, errno));
  return Ok();
}

Result<std::optional<OutputFile>> OutputCollector::Finish(std::string_view name,
                                                          OutputMarkers& markers) {
  if (keep_ != KeepOutput::InFiles) return std::optional<OutputFile>();
  // Output of nothing but whitespace yields no attachment, and a file already begun for it is
  // removed.
  if (!any_nonblank_) {
    Discard();
    return std::optional<OutputFile>();
  }
  // The last line may have no newline, so ScanLines has not read it for markers yet.
  if (!line_too_long_) ReadMarkers(line_, markers_);
  line_.clear();
  VANTLE_TRY(Flush());
  VANTLE_TRY(EndElement());
  for (std::string& path : markers_.attachments) markers.attachments.push_back(std::move(path));
  for (auto& property : markers_.properties) markers.properties.push_back(std::move(property));
  markers_ = {};
  return std::optional<OutputFile>(OutputFile{std::string(name), source_});
}

void OutputCollector::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!source_.empty()) ::unlink((*dir_ / source_).c_str());
  source_.clear();
  buffer_.clear();
}

}  // namespace vantle::junit
