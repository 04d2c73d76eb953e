#pragma once
// Command-line options of the stand-in server.

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "faults.hpp"

namespace vantle::standin {

struct Options {
  std::string fixture;    // JSON fixture that seeds the state; empty: no data at all
  int port = 0;           // 0: any free port
  std::string port_file;  // the chosen port is written here once the server accepts
  std::string data_dir = "standin-data";  // uploaded files go to <data_dir>/<session id>/
  std::string log_file;                   // request log; default <data_dir>/requests.jsonl
  std::string cert_file;                  // with key_file: serve HTTPS
  std::string key_file;
  std::string client_ca_file;  // with cert_file: demand a client certificate signed by these CAs
  int keep_alive_seconds = 60;
  bool discard_uploads = false;  // read and log uploads but write no files (benchmarks)  // idle
                                 // time before the server closes a kept-alive connection
  std::size_t max_body = 0;      // a request body above this many bytes gets 413 (a proxy's limit)
  TokenSettings token;
  std::vector<ScriptedReply> replies;
  std::vector<Delay> delays;
  std::vector<Drop> drops;
  bool help = false;
};

// The usage text printed by --help.
std::string Usage();

// Parses argv; the error text names the offending argument.
tl::expected<Options, std::string> ParseOptions(int argc, char** argv);

}  // namespace vantle::standin
