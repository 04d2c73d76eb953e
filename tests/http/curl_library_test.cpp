// Loading libcurl and libcrypto on first use: what a missing or wrong library gives.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "concurrency/context.hpp"
#include "http/client.hpp"
#include "http/crypto_library.hpp"
#include "http/curl_library.hpp"

namespace vantle::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CurlLibraryTest, LoadFailsWithTheFileNameAndTheReason) {
  // Each library opened at run time, by the message its failed load gives.
  auto load_curl = [](const std::string& name) -> Status {
    auto lib = LoadCurlLibrary(name);
    return lib ? Ok() : Fail(lib.error());
  };
  auto load_crypto = [](const std::string& name) -> Status {
    auto lib = LoadCryptoLibrary(name);
    return lib ? Ok() : Fail(lib.error());
  };
  struct Case {
    std::function<Status(const std::string&)> load;
    std::string what;
    std::string file_name;
    std::string reason;  // what the message must hold after the file name
  };
  const std::vector<Case> cases = {
      {load_curl, "HTTP library", "libcurl-absent.so.4",
       "libcurl-absent.so.4: cannot open shared object file"},
      // A library that loads but is not the one asked for.
      {load_curl, "HTTP library", "libc.so.6", "function curl_global_init not found"},
      {load_crypto, "TLS library", "libcrypto-absent.so.3",
       "libcrypto-absent.so.3: cannot open shared object file"},
      {load_crypto, "TLS library", "libc.so.6", "function PEM_read_X509 not found"},
  };
  for (const auto& c : cases) {
    Status loaded = c.load(c.file_name);
    ASSERT_FALSE(loaded) << c.file_name;
    EXPECT_THAT(loaded.error().message,
                StartsWith("cannot load the " + c.what + " " + c.file_name + ": "));
    EXPECT_THAT(loaded.error().message, HasSubstr(c.reason));
    EXPECT_EQ(loaded.error().kind, ErrorKind::Transport);
  }
}

TEST(CurlLibraryTest, InstalledLibrariesLoad) {
  ASSERT_TRUE(LoadCurlLibrary(kCurlLibraryName));
  ASSERT_TRUE(LoadCryptoLibrary(kCryptoLibraryName));
}

// The process keeps its first load for good, so the failing load runs in a fresh process.
TEST(CurlLibraryDeathTest, RequestsFailWithTheLoadErrorWhenTheLibraryIsMissing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto request_without_curl = [] {
    UseCurlLibraryFile("libcurl-absent.so.4");
    auto client = NewClientFromToken(concurrency::Context::Background(),
                                     {.Endpoint = "http://127.0.0.1:1", .Token = "t"});
    if (!client) std::exit(2);
    auto request = (*client)->NewRequest("GET", "/api/rs/projects", std::nullopt);
    if (!request) std::exit(3);
    auto reply = (*client)->Do(*request, nullptr);
    if (reply) std::exit(4);
    std::fputs(reply.error().message.c_str(), stderr);
    std::exit(0);
  };
  EXPECT_EXIT(request_without_curl(), ::testing::ExitedWithCode(0),
              "cannot load the HTTP library libcurl-absent\\.so\\.4: .*cannot open shared object");
}

}  // namespace
}  // namespace vantle::http
