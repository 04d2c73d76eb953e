#include "common/signals.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantle {
namespace {

// What the handlers of a test saw, in order: "A", "B" for the cleanups, "before" for the action
// the signal had before any hook. Written from the signal handler (raise runs it on this thread
// before it returns), so a fixed array and a counter.
std::atomic<int> seen_count{0};
std::atomic<char> seen[16];

void Saw(char what) {
  const int at = seen_count.fetch_add(1);
  if (at < 16) seen[at].store(what);
}
std::string Seen() {
  std::string text;
  for (int i = 0; i < seen_count.load() && i < 16; ++i) text.push_back(seen[i].load());
  return text;
}

extern "C" void BeforeHandler(int) {
  Saw('b');
}
void CleanupA(int) {
  Saw('A');
}
void CleanupB(int) {
  Saw('B');
}
SignalVerdict KeepHook(int) {
  Saw('k');
  return SignalVerdict::Keep;
}
SignalVerdict EndHook(int) {
  Saw('e');
  return SignalVerdict::End;
}
SignalVerdict NoneHook(int) {
  Saw('n');
  return SignalVerdict::None;
}

// Installs BeforeHandler as the signal's action for the test, and puts the old one back after.
class SignalChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen_count.store(0);
    struct sigaction before {};
    before.sa_handler = BeforeHandler;
    sigemptyset(&before.sa_mask);
    ::sigaction(SIGUSR_FREE, &before, &saved_);
  }
  void TearDown() override { ::sigaction(SIGUSR_FREE, &saved_, nullptr); }

  // The action installed for the signal now.
  static void (*Installed())(int) {
    struct sigaction now {};
    ::sigaction(SIGUSR_FREE, nullptr, &now);
    return now.sa_handler;
  }

  // One of the chain's signals that nothing else in this test binary uses.
  static constexpr int SIGUSR_FREE = SIGHUP;
  struct sigaction saved_ {};
};

// The old pair of handlers restored each other's saved action: removing the one added first put
// back the action from before both, and the other's cleanup was lost. Here any order of adding
// and removing leaves the remaining cleanup in place, and removing both the action from before.
TEST_F(SignalChainTest, CleanupsSurviveAnyOrderOfAddingAndRemoving) {
  struct Case {
    const char* name;
    bool a_first;
    bool remove_a;
    const char* want;  // what one signal runs once one of the two is removed
  };
  const Case cases[] = {
      {"A added first, A removed", true, true, "Bb"},
      {"A added first, B removed", true, false, "Ab"},
      {"B added first, A removed", false, true, "Bb"},
      {"B added first, B removed", false, false, "Ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen_count.store(0);
    std::optional<SignalHookGuard> a;
    std::optional<SignalHookGuard> b;
    if (c.a_first) a.emplace(std::initializer_list<int>{SIGUSR_FREE}, CleanupA);
    b.emplace(std::initializer_list<int>{SIGUSR_FREE}, CleanupB);
    if (!c.a_first) a.emplace(std::initializer_list<int>{SIGUSR_FREE}, CleanupA);
    ::raise(SIGUSR_FREE);
    const std::string both = Seen();
    EXPECT_TRUE(both == "ABb" || both == "BAb") << both;
    seen_count.store(0);
    if (c.remove_a) {
      a.reset();
    } else {
      b.reset();
    }
    ::raise(SIGUSR_FREE);
    EXPECT_EQ(Seen(), c.want);
    a.reset();
    b.reset();
    EXPECT_EQ(Installed(), &BeforeHandler) << "the action from before is not back";
  }
}

// Hooks decide whether the cleanups and the action from before run: one Keep keeps the process
// going unless another says End; None has no say.
TEST_F(SignalChainTest, VerdictsOfTheHooksDecideWhetherTheSignalTakesItsCourse) {
  struct Case {
    const char* name;
    std::vector<SignalHook> hooks;
    const char* want_after_hooks;  // what runs after the hooks: the cleanup, the action before
  };
  const Case cases[] = {
      {"no opinion", {NoneHook}, "Ab"},
      {"kept", {KeepHook}, ""},
      {"kept and no opinion", {NoneHook, KeepHook}, ""},
      {"kept but ended", {KeepHook, EndHook}, "Ab"},
      {"ended", {EndHook}, "Ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen_count.store(0);
    SignalHookGuard cleanup({SIGUSR_FREE}, CleanupA);
    std::vector<std::unique_ptr<SignalHookGuard>> hooks;
    for (SignalHook hook : c.hooks) {
      hooks.push_back(
          std::make_unique<SignalHookGuard>(std::initializer_list<int>{SIGUSR_FREE}, hook));
    }
    ::raise(SIGUSR_FREE);
    const std::string seen_now = Seen();
    ASSERT_EQ(seen_now.size(), c.hooks.size() + std::string(c.want_after_hooks).size()) << seen_now;
    EXPECT_EQ(seen_now.substr(c.hooks.size()), c.want_after_hooks) << seen_now;
  }
}

// A signal the program was started to ignore stays ignored: no hook is installed for it.
TEST_F(SignalChainTest, AnIgnoredSignalStaysIgnored) {
  ::signal(SIGUSR_FREE, SIG_IGN);
  {
    SignalHookGuard cleanup({SIGUSR_FREE}, CleanupA);
    SignalHookGuard hook({SIGUSR_FREE}, EndHook);
    EXPECT_EQ(Installed(), SIG_IGN);
    ::raise(SIGUSR_FREE);
  }
  EXPECT_EQ(Seen(), "");
  EXPECT_EQ(Installed(), SIG_IGN);
}

// Waits with a generous bound for what the latch's thread reports.
class Reported {
 public:
  void Add(int sig) {
    std::lock_guard lock(mu_);
    signals_.push_back(sig);
    cv_.notify_all();
  }
  std::vector<int> WaitFor(std::size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return signals_.size() >= count; });
    return signals_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> signals_;
};

TEST_F(SignalChainTest, TheLatchKeepsTheFirstSignalAndStopsTheRunOnce) {
  Reported reported;
  Reported stopped;
  SignalLatch latch([&](int sig) { reported.Add(sig); });
  SignalHookGuard cleanup({SIGUSR_FREE}, CleanupA);
  EXPECT_EQ(latch.Signal(), 0);
  ::raise(SIGUSR_FREE);
  // A burst: the second signal at once counts as the first.
  ::raise(SIGUSR_FREE);
  EXPECT_EQ(reported.WaitFor(1), std::vector<int>{SIGUSR_FREE});
  EXPECT_EQ(latch.Signal(), SIGUSR_FREE);
  EXPECT_EQ(Seen(), "") << "a kept signal ran the cleanup or the action from before";
  // A stop set after the signal runs at once.
  latch.SetStop([&] { stopped.Add(1); });
  EXPECT_EQ(stopped.WaitFor(1).size(), 1u);
  // The rule under test is the time between two signals.
  std::this_thread::sleep_for(std::chrono::nanoseconds(kSecondSignalNanos) +
                              std::chrono::milliseconds(100));
  ::raise(SIGUSR_FREE);
  EXPECT_EQ(Seen(), "Ab") << "a second signal a second later did not take its course";
  EXPECT_EQ(reported.WaitFor(1).size(), 1u) << "the latch reported a signal twice";
}

TEST_F(SignalChainTest, ALatchNotArmedHasNoSay) {
  Reported reported;
  SignalLatch latch([&](int sig) { reported.Add(sig); }, /*armed=*/false);
  ::raise(SIGUSR_FREE);
  EXPECT_EQ(Seen(), "b");
  EXPECT_EQ(latch.Signal(), 0);
  latch.Arm();
  ::raise(SIGUSR_FREE);
  EXPECT_EQ(reported.WaitFor(1), std::vector<int>{SIGUSR_FREE});
  EXPECT_EQ(Seen(), "b");
}

}  // namespace
}  // namespace vantle
