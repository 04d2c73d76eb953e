#pragma once
// A GoogleTest fixture whose tests share one stand-in server: started before the suite's first
// test, stopped after its last, and reset (fixture reloaded, faults, tokens and log dropped)
// before every test.
//
//   class ServicesTest : public vantle::testing::StandinSuite {};
//   TEST_F(ServicesTest, X) { ... server_->BaseURL() ... }
//
// A fixture with a SetUp of its own calls StandinSuite::SetUp() first and returns when
// HasFatalFailure().

#include <memory>

#include <gtest/gtest.h>

#include "support/standin.hpp"

namespace vantle::testing {

class StandinSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = StandinServer::Start();
    ASSERT_TRUE(started) << started.error().message;
    server_ = std::move(*started);
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_NE(server_, nullptr) << "the stand-in server did not start";
    ASSERT_TRUE(server_->Reset());
  }

  static inline std::unique_ptr<StandinServer> server_;
};

}  // namespace vantle::testing
