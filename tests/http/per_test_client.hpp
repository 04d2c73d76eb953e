#pragma once
// A suite on one stand-in server whose tests each get a client with a token URL of their own: the
// form of the token request is remembered per token URL for the whole process.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "concurrency/context.hpp"
#include "http/client.hpp"
#include "support/standin_suite.hpp"

namespace vantle::http {

class PerTestClientSuite : public testing::StandinSuite {
 protected:
  // The server's address with the running test's name as its path.
  std::string Endpoint() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return server_->BaseURL() + "/" + info->name();
  }

  // A client of the test's endpoint and the stand-in's token unless the settings name others.
  std::shared_ptr<Client> MakeClient(ClientSettings settings = {}) {
    if (settings.Endpoint.empty()) settings.Endpoint = Endpoint();
    if (settings.Token.empty()) settings.Token = testing::StandinServer::kApiToken;
    auto client = NewClientFromToken(concurrency::Context::Background(), settings);
    EXPECT_TRUE(client) << client.error().message;
    return client ? *client : nullptr;
  }
};

}  // namespace vantle::http
