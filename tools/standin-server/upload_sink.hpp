#pragma once
// Streams the parts of one multipart upload into a session's folder. Each file is written to a
// temporary name and renamed into place only when its part is complete, so a dropped or refused
// upload never leaves a partial file under a real name.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vantle::standin {

// What one part of the upload carried.
struct UploadPart {
  std::string field;
  std::string file_name;
  std::string content_type;
  std::uint64_t size = 0;
  bool stored = false;  // written under file_name in the session folder
};

class UploadSink {
 public:
  // `folder` is created on the first stored file; with `store` false nothing is written (the body
  // is only measured, as for a refused upload).
  UploadSink(std::filesystem::path folder, bool store);
  ~UploadSink();
  UploadSink(const UploadSink&) = delete;
  UploadSink& operator=(const UploadSink&) = delete;

  // Starts a part; false (with Error set) for a file name that would leave the folder.
  bool Begin(const std::string& field, const std::string& file_name,
             const std::string& content_type);
  // Appends body bytes to the current part; false on a write error.
  bool Write(const char* data, std::size_t length);
  // Completes the last part; false on a write or rename error.
  bool Finish();

  const std::vector<UploadPart>& Parts() const { return parts_; }
  std::uint64_t Bytes() const { return bytes_; }
  const std::string& Error() const { return error_; }

 private:
  bool CloseCurrent();

  std::filesystem::path folder_;
  bool store_;
  std::vector<UploadPart> parts_;
  std::FILE* file_ = nullptr;
  std::filesystem::path temp_path_;
  std::uint64_t bytes_ = 0;
  std::string error_;
  std::vector<char> buffer_;
};

// True for a plain file name: not empty, not "." or "..", without "/", "\\" or NUL.
bool IsPlainFileName(const std::string& name);

}  // namespace vantle::standin
