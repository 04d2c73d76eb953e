/*
 * Takes one upload as a sequence of Begin, Write and Finish calls and stores its files. Begin
 * first completes the previous part through CloseCurrent, so the last part needs Finish. Parts
 * without an open file are still listed and measured.
 */
#include "upload_sink.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <unistd.h>

namespace vantle::standin {
namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;

std::filesystem::path TempName(const std::filesystem::path& folder) {
  // The process id and the atomic counter keep names distinct across processes and threads sharing
  // a folder.
  static std::atomic<std::uint64_t> counter{0};
  return folder / (".partial-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set; without it the string would end after the
  // backslash.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

UploadSink::UploadSink(std::filesystem::path folder, bool store)
    : folder_(std::move(folder)), store_(store) {}

// A file still open here belongs to an unfinished part, so its temporary file is deleted.
UploadSink::~UploadSink() {
  if (file_) {
    std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove(temp_path_, ignored);
  }
}

bool UploadSink::Begin(const std::string& field, const std::string& file_name,
                       const std::string& content_type) {
  // Must precede push_back, because CloseCurrent takes the target name from parts_.back().
  if (!CloseCurrent()) return false;
  parts_.push_back(UploadPart{field, file_name, content_type, 0, false});
  if (!store_ || field != "file" || file_name.empty()) return true;
  if (!IsPlainFileName(file_name)) {
    error_ = "invalid file name " + file_name;
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) {
    error_ = "cannot create " + folder_.string() + ": " + ec.message();
    return false;
  }
  temp_path_ = TempName(folder_);
  file_ = std::fopen(temp_path_.c_str(), "wb");
  if (!file_) {
    error_ = "cannot create " + temp_path_.string() + ": " + std::strerror(errno);
    return false;
  }
  buffer_.resize(kWriteBuffer);
  // The stream uses buffer_ until fclose, so it may be resized only while no file is open.
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  return true;
}

bool UploadSink::Write(const char* data, std::size_t length) {
  bytes_ += length;
  if (parts_.empty()) return true;
  parts_.back().size += length;
  if (file_ && std::fwrite(data, 1, length, file_) != length) {
    error_ = "cannot write " + parts_.back().file_name + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool UploadSink::Finish() {
  return CloseCurrent();
}

bool UploadSink::CloseCurrent() {
  if (!file_) return error_.empty();
  // fclose flushes up to 1 MiB of buffered data, so a full disk may show only here.
  bool written = std::fclose(file_) == 0;
  file_ = nullptr;
  std::error_code ec;
  if (!written) {
    error_ = "cannot write " + parts_.back().file_name;
    std::filesystem::remove(temp_path_, ec);
    return false;
  }
  std::filesystem::rename(temp_path_, folder_ / parts_.back().file_name, ec);
  if (ec) {
    error_ = "cannot store " + parts_.back().file_name + ": " + ec.message();
    std::filesystem::remove(temp_path_, ec);
    return false;
  }
  parts_.back().stored = true;
  return true;
}

}  // namespace vantle::standin
