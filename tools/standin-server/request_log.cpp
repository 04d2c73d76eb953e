/*
 * Writes numbered JSON lines to one file, with a mutex held over numbering and writing so that
 * lines keep the order of their numbers.
 */
#include "request_log.hpp"

namespace vantle::standin {

bool RequestLog::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  path_ = path;
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

RequestLog::~RequestLog() {
  if (file_) std::fclose(file_);
}

void RequestLog::Write(nlohmann::ordered_json entry, int remote_port) {
  std::lock_guard lock(mutex_);
  if (!file_) return;
  // The size is read before the insertion, so the first port gets 1; a known port keeps its
  // number.
  auto [it, fresh] =
      connections_.try_emplace(remote_port, static_cast<int>(connections_.size()) + 1);
  nlohmann::ordered_json line{{"seq", ++seq_}, {"conn", it->second}};
  line.update(entry);
  std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
}

void RequestLog::Clear() {
  std::lock_guard lock(mutex_);
  if (file_) std::fclose(file_);
  file_ = std::fopen(path_.c_str(), "w");
  seq_ = 0;
  connections_.clear();
}

}  // namespace vantle::standin
