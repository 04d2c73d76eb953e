/*
 * Turns the command line into an Options value, or into the text of the first error found. One
 * pass from left to right separates each flag from its value before choosing what to do, so
 * "--port=80" and "--port 80" end up the same. The fault flags add up when repeated, while for
 * other flags with a value the last one wins. Checks that involve several flags, and the default
 * that depends on one, wait until after the loop so that the order of the flags does not matter.
 */
#include "options.hpp"

#include <string_view>

namespace vantle::standin {
namespace {

// The whole text must be a number: "80x" stops early and fails the `used` test. Text without
// digits or beyond the range of int makes stoi throw; the empty handler then falls through to the
// shared error.
tl::expected<int, std::string> IntValue(std::string_view flag, const std::string& value) {
  try {
    std::size_t used = 0;
    int n = std::stoi(value, &used);
    if (used == value.size() && n >= 0) return n;
  } catch (const std::exception&) {
  }
  return tl::unexpected<std::string>(std::string(flag) + " needs a non-negative number, got " +
                                     value);
}

}  // namespace

// This text is written by hand, so a flag or default changed in the parser has to be changed here
// too.
std::string Usage() {
  return R"(Usage: standin-server [options]

A stand-in for the test-management server, for tests, demos and benchmarks. It listens on
127.0.0.1 only and prints the chosen port on standard output.

Options:
  --fixture FILE          JSON file that seeds accounts, projects, jobs, launches, test cases
                          and job runs
  --port N                port to listen on (default 0: any free port)
  --port-file FILE        write the chosen port to FILE once the server accepts connections
  --data-dir DIR          uploaded files are stored as DIR/<session id>/<file name>
                          (default ./standin-data)
  --log FILE              JSON-lines request log (default DIR/requests.jsonl)
  --cert FILE --key FILE  serve HTTPS with this PEM certificate and key
  --client-ca FILE        with --cert: refuse a TLS client without a certificate signed by a
                          CA of this PEM file
  --keep-alive SECONDS    idle time before a kept-alive connection is closed (default 60)
  --discard-uploads       read, check and log uploads but store no files (for benchmarks, so
                          the disk is not what is measured)
  --max-body BYTES        answer 413 to requests whose body is larger (like a proxy's limit)
  --token-lifetime N      "expires_in" of issued tokens in seconds (default 3600); "none" for
                          tokens that never expire and no "expires_in"
  --token-format F        reply of the token endpoint: json (default) or form
  --refuse-basic          answer 401 to token requests that carry Basic credentials
  --fail [METHOD ]PATH=STATUS[xCOUNT]
                          answer STATUS to the next COUNT requests to PATH (default 1; 0: all)
  --delay [METHOD ]PATH=MS[xCOUNT]
                          delay the next COUNT requests to PATH by MS milliseconds
  --drop [METHOD ]PATH[=BYTES][xCOUNT]
                          close the connection of the next COUNT requests to PATH after BYTES
                          bytes of their body, without a reply
  --help                  print this text
PATH may contain "*" for any run of characters.
)";
}

tl::expected<Options, std::string> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    std::string value;
    // Splits at the first "=" only, so "--fail=/a=503" keeps "/a=503" as its value. The rfind call
    // tests whether the argument starts with "--".
    if (auto eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      // Must come after the value is taken, since it cuts the value off `flag`.
      flag = flag.substr(0, eq);
    } else if (flag != "--help" && flag != "--refuse-basic" && flag != "--discard-uploads") {
      if (i + 1 >= argc) return tl::unexpected<std::string>(flag + " needs a value");
      // Moves `i` past the value, so the loop does not read it as a flag, even when it starts with
      // dashes.
      value = argv[++i];
    }
    if (flag == "--help") {
      // Parsing goes on after this, so an error further along the line is returned instead of the
      // help request.
      options.help = true;
    } else if (flag == "--discard-uploads") {
      options.discard_uploads = true;
    } else if (flag == "--refuse-basic") {
      options.token.refuse_basic = true;
    } else if (flag == "--fixture") {
      options.fixture = value;
    } else if (flag == "--port") {
      auto n = IntValue(flag, value);
      if (!n) return tl::unexpected<std::string>(n.error());
      options.port = *n;
    } else if (flag == "--port-file") {
      options.port_file = value;
    } else if (flag == "--data-dir") {
      options.data_dir = value;
    } else if (flag == "--log") {
      options.log_file = value;
    } else if (flag == "--cert") {
      options.cert_file = value;
    } else if (flag == "--key") {
      options.key_file = value;
    } else if (flag == "--client-ca") {
      options.client_ca_file = value;
    } else if (flag == "--keep-alive") {
      auto n = IntValue(flag, value);
      if (!n) return tl::unexpected<std::string>(n.error());
      options.keep_alive_seconds = *n;
    } else if (flag == "--max-body") {
      auto n = IntValue(flag, value);
      if (!n) return tl::unexpected<std::string>(n.error());
      options.max_body = static_cast<std::size_t>(*n);
    } else if (flag == "--token-lifetime") {
      // "none" clears the lifetime, which would otherwise keep its default; `continue` skips the
      // number check that the word would fail.
      if (value == "none") {
        options.token.lifetime_seconds.reset();
        continue;
      }
      auto n = IntValue(flag, value);
      if (!n) return tl::unexpected<std::string>(n.error());
      options.token.lifetime_seconds = *n;
    } else if (flag == "--token-format") {
      if (value != "json" && value != "form") {
        return tl::unexpected<std::string>("--token-format is json or form");
      }
      options.token.format = value;
    } else if (flag == "--fail") {
      // The flag can be repeated; the replies are collected in command-line order.
      auto reply = ParseReplyFlag(value);
      if (!reply) return tl::unexpected<std::string>(reply.error());
      options.replies.push_back(*reply);
    } else if (flag == "--delay") {
      auto delay = ParseDelayFlag(value);
      if (!delay) return tl::unexpected<std::string>(delay.error());
      options.delays.push_back(*delay);
    } else if (flag == "--drop") {
      auto drop = ParseDropFlag(value);
      if (!drop) return tl::unexpected<std::string>(drop.error());
      options.drops.push_back(*drop);
    } else {
      return tl::unexpected<std::string>("unknown option " + flag);
    }
  }
  // Compares two emptiness tests, so it is true when exactly one of the files is given.
  if (options.cert_file.empty() != options.key_file.empty()) {
    return tl::unexpected<std::string>("--cert and --key go together");
  }
  // Looking at the certificate is enough, because the check above has made sure that the key comes
  // with it.
  if (!options.client_ca_file.empty() && options.cert_file.empty()) {
    return tl::unexpected<std::string>("--client-ca needs --cert and --key");
  }
  // Set last, when `data_dir` is final: "--data-dir d" gives "d/requests.jsonl" wherever it stands
  // on the line.
  if (options.log_file.empty()) options.log_file = options.data_dir + "/requests.jsonl";
  return options;
}

}  // namespace vantle::standin
