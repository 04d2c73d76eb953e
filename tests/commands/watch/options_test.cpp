// Filling the `watch` options record from the configuration store.

#include "commands/watch/options.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/store.hpp"

namespace vantle::commands::watch {
namespace {

TEST(WatchOptionsTest, ServeTheWatcherFromTheirKeys) {
  config::Store store;
  store.SetExplicit("timeout", std::string("1m30s"));
  store.SetExplicit("limit", std::string("300"));
  store.SetExplicit("interval", std::string("250ms"));
  store.SetExplicit("exclude-files", std::vector<std::string>{".*\\.log", "tmp"});
  store.SetExplicit("ignore-passed-test-attachments", std::string("true"));
  store.SetExplicit("skip-too-big", std::string("true"));
  store.SetExplicit("results", std::vector<std::string>{"out/results"});
  store.SetExplicit("stdout-max-buff-size", std::string("4096"));
  store.SetExplicit("silent", std::string("true"));
  store.SetExplicit("junit", std::vector<std::string>{"a/*.xml", "b"});

  WatchOptions watch;
  ASSERT_TRUE(config::Unmarshal(store, watch));
  EXPECT_EQ(watch.Results, std::vector<std::string>{"out/results"});
  EXPECT_EQ(watch.MaxBuffSize, 4096);
  EXPECT_TRUE(watch.Silent);
  EXPECT_EQ(watch.Junit, (std::vector<std::string>{"a/*.xml", "b"}));
  const watcher::WatcherOpts& opts = watch;
  EXPECT_EQ(opts.TimeoutInterval(), std::chrono::seconds(90));
  EXPECT_EQ(opts.ThreadsCount(), 127) << "a large limit saturates";
  EXPECT_EQ(opts.LimitOption(), 300);
  EXPECT_EQ(opts.ProcessInterval(), std::chrono::milliseconds(250));
  EXPECT_EQ(opts.Excludes(), (std::vector<std::string>{".*\\.log", "tmp"}));
  EXPECT_TRUE(opts.IgnorePassedAttach());
  EXPECT_TRUE(opts.SkipTooBigFiles());
}

}  // namespace
}  // namespace vantle::commands::watch
