/*
 * Runs a started PreProcessor against real files in a temporary folder and checks what its looks
 * leave behind. A test sends entries into the queue; the pre-processor's own task sets their
 * status, fills the delay list and writes retry lines, while the fixture's collector thread
 * gathers the paths that come out as candidates. Since that work runs on other threads, the tests
 * poll with Eventually before they check. Anything the pre-processor writes to or follows has to
 * exist before it starts and last until it has stopped.
 */
#include "watcher/pre_processor.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "concurrency/selector.hpp"
#include "logger/logger.hpp"
#include "support/scoped_log_level.hpp"
#include "support/temp_dir.hpp"
#include "tables/table.hpp"
#include "watcher/pipeline_fixtures.hpp"

namespace vantle::watcher {
namespace {

using vantle::testing::ScopedLogLevel;
using vantle::testing::TempDir;
using watcher::testing::Eventually;
using watcher::testing::FastConfig;
using watcher::testing::ResultJson;
using namespace std::chrono_literals;

// Takes the log for its scope and counts the lines that hold a text, while other threads write:
// the proof that the pre-processor has looked at a file, before checking what the looks left.
class LogLineCounter : private std::streambuf {
 public:
  explicit LogLineCounter(std::string needle) : needle_(std::move(needle)) {
    // The body runs after the members are built, so stream_ is ready when the logger gets its
    // address.
    logger::SetOutput(&stream_);
  }
  // Takes the stream back from the logger before the members go; a line logged after that would
  // otherwise reach a destroyed stream.
  ~LogLineCounter() override { logger::SetOutput(nullptr); }
  LogLineCounter(const LogLineCounter&) = delete;
  LogLineCounter& operator=(const LogLineCounter&) = delete;

  std::size_t Count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  // The lock is held for the whole chunk, so two threads cannot mix their characters within one
  // write. Reporting the full size tells the stream that nothing was lost.
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    std::lock_guard lock(mu_);
    for (std::streamsize i = 0; i < size; ++i) Take(text[i]);
    return size;
  }
  // The buffer sets up no put area, so characters written one at a time arrive here. An eof
  // argument carries no character; not_eof answers it with success without touching the line.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard lock(mu_);
    Take(traits_type::to_char_type(c));
    return c;
  }
  // The caller must hold mu_. A line is judged only at its newline, so a needle split over two
  // writes is still found, a line holding it twice counts once, and an unfinished line does not
  // count yet.
  void Take(char c) {
    if (c != '\n') {
      line_ += c;
      return;
    }
    if (line_.find(needle_) != std::string::npos) ++count_;
    line_.clear();
  }

  std::string needle_;
  std::mutex mu_;
  std::string line_;
  std::size_t count_ = 0;
  std::ostream stream_{this};
};

// A started pre-processor whose outputs are collected by a stand-in processor task.
struct PreProcessorFixture {
  explicit PreProcessorFixture(WatcherConfig config = FastConfig(nullptr),
                               vantle::Duration retry_delay = 10ms,
                               TestsPhasePtr tests = TestsEndedPhase()) {
    // Output, tests phase and collector are set up before Start, because the task may look at a
    // file and send a candidate as soon as it runs. Without a 'tests' argument the phase has
    // already ended, so files get the strict validation with its limited attempts.
    Timings timings;
    timings.RetryDelay = retry_delay;
    pre = std::make_unique<PreProcessor>(std::make_shared<const WatcherConfig>(std::move(config)),
                                         timings, queue, retry, candidates, rule_lists);
    pre->SetOutput(retry_lines);
    pre->FollowTests(std::move(tests));
    collector = std::thread([this] { Collect(); });
    stop = pre->Start(ctx);
  }
  ~PreProcessorFixture() {
    pre.reset();  // stops the task first, so nothing is sent to a stopped collector
    // Cancelling ctx is what ends the collector's loop. The join has to come before the members
    // go, since destroying a thread that is still joinable terminates the program.
    ctx.Cancel();
    collector.join();
  }

  // Runs on the collector thread. Paths are copied out of the entries under mu, as the test thread
  // reads 'ready' meanwhile. A path that comes out twice is kept twice, which lets a test count
  // hand-overs.
  void Collect() {
    bool running = true;
    concurrency::Selector select;
    select.OnDone(ctx, [&] { running = false; });
    select.OnReceive<std::vector<FileEntryPtr>>(candidates, [&](std::vector<FileEntryPtr> list) {
      std::lock_guard lock(mu);
      for (auto& e : list) ready.emplace_back(e->Path());
    });
    while (running) select.Wait();
  }

  // The file is written first and its info read after, so the entry describes exactly this
  // content. Later writes through dir go past the entry, which is how the tests make a file differ
  // from what is stored.
  FileEntryPtr Entry(const std::string& name, const std::string& content) {
    const auto path = dir.Write(name, content);
    return NewEntryBase(path, FileStatus::New, *ReadFileInfo(path), std::nullopt, std::nullopt);
  }
  std::vector<std::string> Ready() {
    std::lock_guard lock(mu);
    return ready;
  }
  // The paths the delay rule listed so far.
  std::vector<std::string> Delayed() {
    // Keeps the listed path and drops its parent; a path listed by two rules would appear twice.
    std::vector<std::string> delayed;
    for (const auto& [rule, paths] : rule_lists->Delay.GetList()) {
      for (const auto& [path, parent] : paths) delayed.push_back(path);
    }
    return delayed;
  }

  TempDir dir;
  concurrency::Context ctx = concurrency::Context::Background().WithCancel();
  std::shared_ptr<EntryQueue> queue = std::make_shared<EntryQueue>(0);
  std::shared_ptr<EntryQueue> retry = std::make_shared<EntryQueue>(1);
  std::shared_ptr<CandidatesQueue> candidates = std::make_shared<CandidatesQueue>(0);
  RuleListsPtr rule_lists = std::make_shared<RuleLists>();
  std::ostringstream retry_lines;
  std::unique_ptr<PreProcessor> pre;
  // The fixture's destructor does not call it but ends the task through pre.reset(). Only the
  // warning table test calls it, because that call draws the table.
  Stop stop;
  std::thread collector;
  std::mutex mu;
  std::vector<std::string> ready;
};

TEST(PipelinePreProcessor, StableRecordBecomesCandidateAndListsItsAttachments) {
  PreProcessorFixture f;
  auto result = f.Entry("r-result.json", ResultJson({"r-attachment.txt"}));
  ASSERT_TRUE(f.queue->Send(result));
  // The checks below follow without another wait, so they also demand that the status and the
  // delay list are set before the candidate is sent. The attachment is never written to disk: its
  // path comes from the record's text and folder alone.
  ASSERT_TRUE(Eventually([&] { return !f.Ready().empty(); }));
  EXPECT_EQ(f.Ready(), std::vector<std::string>{std::string(result->Path())});
  EXPECT_EQ(result->Status(), FileStatus::Ready);
  EXPECT_EQ(f.Delayed(), std::vector<std::string>{f.dir.path() + "/r-attachment.txt"});
  EXPECT_TRUE(f.retry_lines.str().empty());
}

TEST(PipelinePreProcessor, ChangingFileFailsAfterFifthValidation) {
  PreProcessorFixture f;
  auto entry = f.Entry("c-result.json", "v1");
  ASSERT_TRUE(entry->Validate());  // an earlier look hashed the first version
  f.dir.Write("c-result.json", "v2");
  // A writer that never finishes: every look finds more content than the one before.
  std::atomic<bool> writing{true};
  // Looks come 10 ms apart and the writer sleeps 50 us between characters, so up to 200 land
  // between two looks, and each look finds other content than the last.
  std::thread writer([&] {
    std::ofstream out(std::string(entry->Path()), std::ios::binary | std::ios::app);
    while (writing) {
      out << 'x' << std::flush;
      std::this_thread::sleep_for(50us);
    }
  });
  ASSERT_TRUE(f.queue->Send(entry));
  // The outcome is kept and asserted only after the join: a failing ASSERT returns from the test,
  // and leaving with a joinable thread would terminate the whole program.
  const bool failed = Eventually([&] { return entry->Status() == FileStatus::Failed; });
  writing = false;
  writer.join();
  ASSERT_TRUE(failed) << entry->Status().String() << " after " << int(entry->ValidationAttempts())
                      << " failed validations";
  EXPECT_EQ(entry->ValidationAttempts(), 5);
  ASSERT_TRUE(entry->IndexErr());
  // The text is compared as it stands, leading dot included; the 3 in it is not the count of five
  // failed validations checked above.
  EXPECT_EQ(entry->IndexErr()->what(), ". After max retries [3]");
  EXPECT_TRUE(f.Ready().empty());

  // One line per retry: "[<date> <time>[.<fraction>] <zone offset> <zone> m=+<seconds>]: <path>".
  const std::regex line(
      R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d*[1-9])? [+-]\d{4} \S+ m=\+\d+\.\d{9}\]: )" +
      std::string(entry->Path()));
  // The pattern takes a fraction only without trailing zeros: ".12" fits, ".120" does not, and a
  // whole second has none. The seconds after "m=+" need exactly nine decimals.
  std::istringstream lines(f.retry_lines.str());
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) EXPECT_TRUE(std::regex_match(l, line)) << l;
  // Five failed validations give four lines, because the fifth fails the file instead of putting
  // it up for another retry.
  EXPECT_EQ(count, 4);
}

TEST(PipelinePreProcessor, GrowingFileIsRetriedAndReadyOnceTwoLooksAgree) {
  // The pre-processor's own retry comes late, so the rescan below decides.
  PreProcessorFixture f(FastConfig(nullptr), 30s);
  // The indexer's hand-overs are forwarded by hand, so the file grows before the first attempt.
  auto handed = std::make_shared<EntryQueue>(0);
  Indexer indexer(std::make_shared<const WatcherConfig>(FastConfig(nullptr)), handed);
  const auto path = f.dir.Write("g-result.json", "{\"uuid\":");
  ASSERT_TRUE(indexer.IndexFile(f.dir.path(), path, std::nullopt));
  // The same entry object that the indexer hands over, so its status can be followed from here
  // while the pre-processor works on it.
  auto entry = *indexer.IsFileIndexed(path);
  ASSERT_TRUE(entry->Validate());  // an earlier look hashed the first part
  f.dir.Append("g-result.json", "\"3f1b8a7e-1c2d-4e5f-8a9b-0c1d2e3f4a5b\"}");
  ASSERT_TRUE(f.queue->Send(*handed->TryReceive()));
  ASSERT_TRUE(Eventually([&] { return entry->Status() == FileStatus::Retry; }));
  EXPECT_TRUE(f.Ready().empty());

  ASSERT_TRUE(indexer.IndexFile(f.dir.path(), path, std::nullopt));  // the next scan
  auto requeued = handed->TryReceive();
  ASSERT_TRUE(requeued) << "a rescan hands an entry waiting for a retry back";
  ASSERT_TRUE(f.queue->Send(*requeued));
  ASSERT_TRUE(Eventually([&] { return !f.Ready().empty(); }));
  EXPECT_EQ(f.Ready(), std::vector<std::string>{path});
  EXPECT_EQ(entry->Status(), FileStatus::Ready);
  // Only the first look counts as failed, since it met other content than the stored hash. The
  // second found the content of the first again and used up nothing.
  EXPECT_EQ(entry->ValidationAttempts(), 1);
}

TEST(PipelinePreProcessor, WhileTestsRunUnfinishedFilesWaitWithoutUsingUpValidations) {
  // Cut off after "name":, so it does not parse; appending "t"} makes it a complete record.
  const std::string half = R"({"uuid":"3f1b8a7e-1c2d-4e5f-8a9b-0c1d2e3f4a5b","name":)";
  struct Case {
    std::string file;
    std::string content;     // when the entry is created (its stored hash)
    std::string changed_to;  // written over it before the first attempt, unless empty
    std::string completion;  // appended (and stored by a rescan) while the tests still run
    FileStatus final_status;
    std::int8_t attempts;  // ValidationAttempts at the end
    int retry_lines;
    bool keeps_changing = false;  // a writer appends to it all along, before and after the end
  };
  // With the tests over, a record that is still half written is let through as it is with 0 failed
  // validations. The file that keeps changing only then starts to use up its five, which leaves 4
  // retry lines.
  const std::vector<Case> cases = {
      {"completed-result.json", half, "", R"("t"})", FileStatus::Ready, 0, 0},
      {"still-half-result.json", half, "", "", FileStatus::Ready, 0, 0},
      {"still-half-container.json", R"({"befores":[)", "", "", FileStatus::Ready, 0, 0},
      {"still-changing-attachment.txt", "v1", "", "", FileStatus::Failed, 5, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The counter below lives on debug output, so the level has to be in force before the
    // pre-processor logs its first wait.
    ScopedLogLevel debug(logger::DebugLevel);
    LogLineCounter waits("it waits while the tests run");  // outlives the pre-processor
    auto tests = std::make_shared<TestsPhase>();
    // Begun before the fixture starts the task, so no look can find the tests already over.
    tests->Begin();
    PreProcessorFixture f(FastConfig(nullptr), 10ms, tests);
    auto entry = f.Entry(c.file, c.content);
    if (!c.changed_to.empty()) f.dir.Write(c.file, c.changed_to);
    // A writer that never finishes: every look finds more content than the one before the
    // earlier look hashed.
    if (c.keeps_changing) {
      ASSERT_TRUE(entry->Validate());
    }
    // The thread starts in each case. Where the file is not to change, its loop ends at once, and
    // opening in append mode leaves the content alone.
    std::atomic<bool> writing{c.keeps_changing};
    std::thread writer([&] {
      std::ofstream out(std::string(entry->Path()), std::ios::binary | std::ios::app);
      while (writing) {
        out << 'x' << std::flush;
        std::this_thread::sleep_for(50us);
      }
    });
    // Declared after the flag and the thread, so it is destroyed before them, also when a failed
    // ASSERT leaves the loop early. The writer is thus joined while the flag and the folder still
    // exist.
    struct StopWriter {
      std::atomic<bool>& writing;
      std::thread& writer;
      ~StopWriter() {
        writing = false;
        writer.join();
      }
    } stop_writer{writing, writer};
    // Holds the entry back until at least one character is added to the two of "v1", so already
    // the first look differs from the hash taken above.
    if (c.keeps_changing) {
      ASSERT_TRUE(
          Eventually([&] { return std::filesystem::file_size(entry->Path()) > c.content.size(); }));
    }
    ASSERT_TRUE(f.queue->Send(entry));

    // Several looks, 10 ms apart, while the tests run: none makes it ready or fails it.
    ASSERT_TRUE(Eventually([&] { return waits.Count() >= 5; }));
    EXPECT_TRUE(f.Ready().empty());
    EXPECT_NE(entry->Status(), FileStatus::Failed);
    EXPECT_EQ(entry->ValidationAttempts(), 0);

    if (!c.completion.empty()) {
      f.dir.Append(c.file, c.completion);
      // No indexer runs in this test, so the entry has to be told of the appended part by hand.
      entry->Update();  // what the next scan does
      ASSERT_TRUE(Eventually([&] { return !f.Ready().empty(); }));
      EXPECT_TRUE(tests->Running());
    }
    tests->End();
    ASSERT_TRUE(Eventually([&] { return entry->Status() == c.final_status; }));
    EXPECT_EQ(entry->ValidationAttempts(), c.attempts);
    if (c.final_status == FileStatus::Ready) {
      ASSERT_TRUE(Eventually([&] { return !f.Ready().empty(); }));
      EXPECT_EQ(f.Ready(), std::vector<std::string>{std::string(entry->Path())});
    }
    const std::string lines = f.retry_lines.str();
    // Looks made while the tests ran write no retry line, so only those after End() show up here.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), c.retry_lines) << lines;
  }
}

TEST(PipelinePreProcessor, TooBigFilesAreWarnedAboutAndSkippedWhenAsked) {
  struct Case {
    std::string name;
    std::size_t size;
    bool skip_too_big;
    bool recorded;
    FileStatus status;
  };
  // The limit for results is inclusive: 2,000,000 bytes pass and one more is too big. The
  // container of 3,000,000 bytes is not held to it. Blanks are no JSON, but with the tests over
  // that does not keep a file from becoming Ready.
  const std::vector<Case> cases = {
      {"at-limit-result.json", 2'000'000, true, false, FileStatus::Ready},
      {"over-result.json", 2'000'001, true, true, FileStatus::Skipped},
      {"warned-result.json", 2'000'001, false, true, FileStatus::Ready},
      {"huge-container.json", 3'000'000, true, false, FileStatus::Ready},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = FastConfig(nullptr);
    config.SkipTooBig = c.skip_too_big;
    PreProcessorFixture f(config);
    auto entry = f.Entry(c.name, std::string(c.size, ' '));
    ASSERT_TRUE(f.queue->Send(entry));
    ASSERT_TRUE(Eventually([&] { return entry->Status() == c.status; }));
    const auto kind = entry->GetType();
    // The warnings are kept by file type, and each case has its own fixture, so a filled key can
    // only come from this file. Reading it right after the status also demands that the warning is
    // recorded first.
    EXPECT_EQ(!f.pre->Warnings().EmptyKey(kind), c.recorded);
    if (c.status == FileStatus::Skipped) {
      ASSERT_TRUE(entry->SkipErr());
      EXPECT_EQ(entry->SkipErr()->what(), "skipped: too big");
    }
  }
}

TEST(PipelinePreProcessor, SkippedTooBigResultNeverReachesTheRules) {
  auto config = FastConfig(nullptr);
  config.SkipTooBig = true;
  PreProcessorFixture f(config);
  // The record itself is valid and the blanks behind it do not change its meaning, so only its
  // size can keep b-attachment.txt off the delay list.
  auto big =
      f.Entry("big-result.json", ResultJson({"b-attachment.txt"}) + std::string(2'000'000, ' '));
  auto small = f.Entry("s-result.json", ResultJson({"s-attachment.txt"}));
  ASSERT_TRUE(f.queue->Send(big));
  ASSERT_TRUE(f.queue->Send(small));
  // The big file was sent first, so once the small one is Ready the big one has been dealt with,
  // and its status can be read without waiting.
  ASSERT_TRUE(Eventually([&] { return small->Status() == FileStatus::Ready; }));
  EXPECT_EQ(big->Status(), FileStatus::Skipped);
  EXPECT_EQ(f.Delayed(), std::vector<std::string>{f.dir.path() + "/s-attachment.txt"});
}

TEST(PipelinePreProcessor, WarningTableListsEachTooBigFileOnce) {
  PreProcessorFixture f;
  std::ostringstream empty_out;
  tables::SetOutput(&empty_out);
  f.pre->ReportWarning();
  tables::SetOutput(nullptr);
  EXPECT_TRUE(empty_out.str().empty()) << "no too-big file, no table";

  auto big = f.Entry("w-result.json", std::string(2'000'001, ' '));
  ASSERT_TRUE(f.queue->Send(big));
  ASSERT_TRUE(Eventually([&] { return big->Status() == FileStatus::Ready; }));
  // Puts the entry back into a state in which it is looked at again, so the size check meets the
  // same path a second time.
  big->SetStatus(FileStatus::Retry);  // a second attempt of the same file
  ASSERT_TRUE(f.queue->Send(big));
  ASSERT_TRUE(Eventually([&] { return f.Ready().size() == 2; }));

  std::ostringstream out;
  // Redirected before stop(), since the table is drawn during that call.
  tables::SetOutput(&out);
  f.stop();
  tables::SetOutput(nullptr);
  const std::string text = out.str();
  EXPECT_NE(text.find("!!! WARNING !!!"), std::string::npos);
  EXPECT_NE(text.find("The following test results files have the size over 2,000,000 bytes"),
            std::string::npos);
  EXPECT_EQ(text.find("attachment files have the size over 1Gb"), std::string::npos);
  // Searching again from one character past the first hit shows that the second attempt added no
  // second row.
  const auto first = text.find(big->Path());
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(big->Path(), first + 1), std::string::npos);
  // 2,000,001 / 1024 / 1024 is 1.90735, shown with three decimals.
  EXPECT_NE(text.find("1.907 MB"), std::string::npos);
}

}  // namespace
}  // namespace vantle::watcher
