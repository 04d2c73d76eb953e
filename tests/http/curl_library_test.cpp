// Loading libcurl on first use: what a missing or wrong library gives.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "concurrency/context.hpp"
#include "http/client.hpp"
#include "http/curl_library.hpp"

namespace vantle::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CurlLibraryTest, LoadFailsWithTheFileNameAndTheReason) {
  struct Case {
    const char* file_name;
    std::string reason;  // what the message must hold after the file name
  };
  const std::vector<Case> cases = {
      {"libcurl-absent.so.4", "libcurl-absent.so.4: cannot open shared object file"},
      // A library that loads but is not libcurl.
      {"libc.so.6", "function curl_global_init not found"},
  };
  for (const auto& c : cases) {
    auto lib = LoadCurlLibrary(c.file_name);
    ASSERT_FALSE(lib) << c.file_name;
    EXPECT_THAT(lib.error().message,
                StartsWith(std::string("cannot load the HTTP library ") + c.file_name + ": "));
    EXPECT_THAT(lib.error().message, HasSubstr(c.reason));
    EXPECT_EQ(lib.error().kind, ErrorKind::Transport);
  }
}

TEST(CurlLibraryTest, InstalledLibraryLoads) {
  ASSERT_TRUE(LoadCurlLibrary(kCurlLibraryName));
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
