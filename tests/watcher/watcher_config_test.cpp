/*
 * Checks how option values turn into the WatcherConfig of a run. NewConfigFromOpts either returns
 * a complete configuration or an error whose message names the offending option or pattern. Zero
 * stands for "not set" in the numbers and durations, so it keeps the default both there and in the
 * With... builders. The tests feed it through FakeOpts and then read the fields, call the filters
 * and the uploader, and compare the rules by name and order.
 */
#include "watcher/watcher_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace vantle::watcher {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Option values as the upload and watch commands hold them, with the limit kept unnarrowed.
struct FakeOpts : WatcherOpts {
  // The initial values all mean "not set", so a plain FakeOpts{} must produce the defaults, and a
  // test changes only what it is about.
  std::vector<std::string> excludes;
  bool ignore_passed = false;
  Duration interval{0};
  bool skip_too_big = false;
  std::int64_t limit = 0;
  Duration timeout{0};

  std::vector<std::string> Excludes() const override { return excludes; }
  bool IgnorePassedAttach() const override { return ignore_passed; }
  Duration ProcessInterval() const override { return interval; }
  bool SkipTooBigFiles() const override { return skip_too_big; }
  std::int8_t ThreadsCount() const override {
    // Clamped, because a plain cast would wrap: 256 would become 0 and look like an unset option.
    // Clamping gives 127, which is in range as well, so an oversized limit can only be detected
    // through LimitOption.
    return static_cast<std::int8_t>(std::clamp<std::int64_t>(limit, -128, 127));
  }
  Duration TimeoutInterval() const override { return timeout; }
  std::int64_t LimitOption() const override { return limit; }
};

// An uploader that ignores its paths and reports success, for tests that need one only because an
// empty uploader is refused.
Upload Succeeding() {
  return [](const std::vector<std::string>&) { return Ok(); };
}

// Keeps the order of config.Rules, which the tests compare too.
std::vector<std::string> RuleNames(const WatcherConfig& config) {
  std::vector<std::string> names;
  for (const auto& rule : config.Rules) names.push_back(rule->Name());
  return names;
}

TEST(NewConfigFromOpts, NoOptionsGiveTheDefaults) {
  // Declared before the configuration, whose stored uploader writes to it by reference.
  std::vector<std::string> uploaded;
  auto config = NewConfigFromOpts(FakeOpts{}, [&](const std::vector<std::string>& paths) {
    uploaded = paths;
    return Ok();
  });
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->BatchSize, 10485760);
  EXPECT_EQ(config->TimeOut, 1h);
  EXPECT_EQ(config->ProcessInterval, 2s);
  EXPECT_EQ(config->PrepareInterval, 100ms);
  EXPECT_EQ(config->UpdateInterval, 1s);
  EXPECT_EQ(config->PostWaitingInterval, 2s);
  EXPECT_EQ(config->ThreadsCount, 2);
  EXPECT_FALSE(config->SkipTooBig);

  // One filter is installed even without excludes; with no patterns it lets every name through,
  // "tmp-result.json" included. The parents-first rule likewise needs no option.
  ASSERT_EQ(config->Filters.size(), 1u);
  EXPECT_FALSE(config->Filters[0]("tmp-result.json").has_value());
  EXPECT_THAT(RuleNames(*config), ElementsAre(kParentsFirstRule));
  EXPECT_EQ(config->Rules[0]->Type(), RuleType::Delay);

  ASSERT_TRUE(config->Uploader);
  // The paths must reach the caller's function unchanged.
  EXPECT_TRUE(config->Uploader({"/r/a-result.json"}));
  EXPECT_THAT(uploaded, ElementsAre("/r/a-result.json"));
}

// Each value given replaces its default, and 127 is the largest limit that is accepted. The batch
// size has no option here and stays the same throughout.
TEST(NewConfigFromOpts, OptionsReachTheirSettings) {
  struct Case {
    std::int64_t limit;
    Duration interval, timeout;
    std::int8_t want_threads;
    Duration want_interval, want_timeout;
  };
  const Case cases[] = {
      {0, 0s, 0s, 2, 2s, 1h},  // zero keeps every default
      {5, 100ms, 10h, 5, 100ms, 10h},
      {1, 1s, 1s, 1, 1s, 1s},
      {127, 2s, 1h, 127, 2s, 1h},
  };
  for (const auto& c : cases) {
    FakeOpts opts;
    opts.limit = c.limit;
    opts.interval = c.interval;
    opts.timeout = c.timeout;
    auto config = NewConfigFromOpts(opts, Succeeding());
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->ThreadsCount, c.want_threads) << "limit " << c.limit;
    EXPECT_EQ(config->ProcessInterval, c.want_interval);
    EXPECT_EQ(config->TimeOut, c.want_timeout);
    EXPECT_EQ(config->BatchSize, 10485760);
  }
}

// The ignore-passed switch adds two rules, one that skips and one that keeps, and both stand
// before the parents-first rule.
TEST(NewConfigFromOpts, SwitchesAndExcludes) {
  FakeOpts opts;
  opts.ignore_passed = true;
  opts.skip_too_big = true;
  opts.excludes = {"tmp", "\\.log$"};
  auto config = NewConfigFromOpts(opts, Succeeding());
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->SkipTooBig);
  EXPECT_THAT(RuleNames(*config), ElementsAre(kSkipPassedAttachmentsRule,
                                              kKeepUnpassedAttachmentsRule, kParentsFirstRule));
  EXPECT_EQ(config->Rules[0]->Type(), RuleType::Skip);
  EXPECT_EQ(config->Rules[1]->Type(), RuleType::Keep);
  // Two patterns make one filter, not two, and the filter reports whichever pattern was hit.
  ASSERT_EQ(config->Filters.size(), 1u);
  EXPECT_EQ(config->Filters[0]("x/build-tmp-result.json")->Text(),
            "skipped: skipped by filter: regexp filter: tmp");
  EXPECT_EQ(config->Filters[0]("run.log")->Reason, "skipped by filter: regexp filter: \\.log$");
  EXPECT_FALSE(config->Filters[0]("a-result.json").has_value());

  // RuleFlags yields only what the options ask for, so it is empty for the defaults although the
  // configuration itself still contains the parents-first rule.
  EXPECT_THAT(RuleFlags(opts), ::testing::SizeIs(2));
  EXPECT_TRUE(RuleFlags(FakeOpts{}).empty());
}

TEST(NewConfigFromOpts, RefusesValuesThePipelineCannotUse) {
  struct Case {
    const char* what;
    FakeOpts opts;
    const char* names;
  };
  // Starts from the defaults and changes one option, so a refusal can only come from that option.
  auto with = [](auto change) {
    FakeOpts o;
    change(o);
    return o;
  };
  // The limit has to be checked before it is narrowed to eight bits. As a signed byte 128 would
  // turn into -128, and 256 into 0, which would silently select the default instead of being
  // refused.
  const Case cases[] = {
      {"negative limit", with([](FakeOpts& o) { o.limit = -1; }), "\"limit\""},
      {"limit above 127", with([](FakeOpts& o) { o.limit = 128; }), "\"limit\""},
      {"limit that wraps to 0", with([](FakeOpts& o) { o.limit = 256; }), "\"limit\""},
      {"negative interval", with([](FakeOpts& o) { o.interval = -1s; }), "\"interval\""},
      {"negative timeout", with([](FakeOpts& o) { o.timeout = -5min; }), "\"timeout\""},
      {"invalid exclude pattern", with([](FakeOpts& o) {
         // The first pattern is valid, so the message must single out the second, whose bracket is
         // never closed.
         o.excludes = {"ok", "a[b"};
       }),
       "\"a[b\""},
  };
  for (const auto& c : cases) {
    auto config = NewConfigFromOpts(c.opts, Succeeding());
    ASSERT_FALSE(config) << c.what;
    EXPECT_THAT(config.error().message, HasSubstr(c.names)) << c.what;
  }
  // The message quotes 300 as it was entered and not the clamped 127. Zero lies outside the stated
  // range but is still accepted, which the text in brackets explains.
  FakeOpts limit;
  limit.limit = 300;
  EXPECT_EQ(NewConfigFromOpts(limit, Succeeding()).error().message,
            "invalid value 300 for option \"limit\": must be between 1 and 127 (0 keeps the "
            "default of 2)");
}

// Zero is allowed; only sizes below it are refused, with the option named in the message.
TEST(CheckMaxBuffSize, RefusesNegativeSizes) {
  EXPECT_TRUE(CheckMaxBuffSize(0));
  EXPECT_TRUE(CheckMaxBuffSize(1048576));
  auto refused = CheckMaxBuffSize(-1);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, HasSubstr("\"stdout-max-buff-size\""));
}

TEST(WatcherConfig, BuildersReplaceOnlyNonZeroValues) {
  WatcherConfig config;
  // A switch has no "not set" value, so false does replace an earlier true, unlike the zeros
  // below.
  config.WithSkipTooBig(true).WithSkipTooBig(false);
  EXPECT_FALSE(config.SkipTooBig);

  config.WithTimeOut(0s)
      .WithProcessInterval(0s)
      .WithPrepareInterval(0s)
      .WithUpdateInterval(0s)
      .WithPostWaitingInterval(0s)
      .WithThreadCount(0)
      .WithBatchSize(0);
  EXPECT_EQ(config.TimeOut, 1h);
  EXPECT_EQ(config.ProcessInterval, 2s);
  EXPECT_EQ(config.PrepareInterval, 100ms);
  EXPECT_EQ(config.UpdateInterval, 1s);
  EXPECT_EQ(config.PostWaitingInterval, 2s);
  EXPECT_EQ(config.ThreadsCount, 2);
  EXPECT_EQ(config.BatchSize, 10485760);

  // The same calls with real values, to show that the zeros were ignored because they are zero and
  // not because the builders do nothing.
  config.WithTimeOut(3s)
      .WithProcessInterval(50ms)
      .WithPrepareInterval(10ms)
      .WithUpdateInterval(20ms)
      .WithPostWaitingInterval(30ms)
      .WithThreadCount(8)
      .WithBatchSize(1024);
  EXPECT_EQ(config.TimeOut, 3s);
  EXPECT_EQ(config.ProcessInterval, 50ms);
  EXPECT_EQ(config.PrepareInterval, 10ms);
  EXPECT_EQ(config.UpdateInterval, 20ms);
  EXPECT_EQ(config.PostWaitingInterval, 30ms);
  EXPECT_EQ(config.ThreadsCount, 8);
  EXPECT_EQ(config.BatchSize, 1024);

  // WithRules appends: the second call leaves the first rule in place, and the order of the calls
  // is the order of the rules.
  config.WithRules({ParentsFirstRule()}).WithRules({SkipAttachmentsForPassedTests()});
  EXPECT_THAT(RuleNames(config), ElementsAre(kParentsFirstRule, kSkipPassedAttachmentsRule));
  config.WithFilters({*RegexpFilter({"a"}), *RegexpFilter({"b"})});
  EXPECT_EQ(config.Filters.size(), 2u);
}

// WithUploader reports success or an error and so cannot be chained like the other builders. On a
// refusal the configuration keeps working with the uploader it had.
TEST(WatcherConfig, EmptyUploaderIsRefusedAndKeepsTheOneSetBefore) {
  WatcherConfig config;
  ASSERT_TRUE(config.WithUploader(Succeeding()));
  const auto refused = config.WithUploader(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "uploader function can't be nil");
  ASSERT_TRUE(config.Uploader);
  EXPECT_TRUE(config.Uploader({}));

  // The run's configuration refuses it the same way, so the command can print it.
  const auto from_opts = NewConfigFromOpts(FakeOpts{}, nullptr);
  ASSERT_FALSE(from_opts);
  EXPECT_EQ(from_opts.error().message, "uploader function can't be nil");
}

}  // namespace
}  // namespace vantle::watcher
