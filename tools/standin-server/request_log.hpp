#pragma once
// The JSON-lines log of every request the server answers (or drops). Each line is one object; the
// line of a request is complete on disk before its reply is sent, so a client that has its reply
// can read the line at once.

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace vantle::standin {

class RequestLog {
 public:
  // Opens (and empties) the log file; returns false when it cannot be opened.
  bool Open(const std::string& path);
  ~RequestLog();

  // Appends one entry, adding "seq" (1, 2, ...) and "conn" (a number per client connection, from
  // the client's port, in order of first appearance).
  void Write(nlohmann::ordered_json entry, int remote_port);

  // Empties the log and restarts the numbering.
  void Clear();

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::string path_;
  std::uint64_t seq_ = 0;
  std::map<int, int> connections_;
};

}  // namespace vantle::standin
