// Discovery and indexing: the walk never reads file contents or opens anything that could block,
// a file that cannot be indexed does not end its folder's walk, the indexing wait never ends
// before a whole discovery pass, and the end of a run names every file that was not uploaded for a
// reason the user did not choose.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "watcher/errors.hpp"
#include "watcher/observer.hpp"
#include "watcher/pipeline_fixtures.hpp"
#include "watcher/watcher.hpp"

namespace vantle::watcher {
namespace {

using vantle::testing::TempDir;
using watcher::testing::FastConfig;
using watcher::testing::FastTimings;
using watcher::testing::IndexerFixture;
using watcher::testing::Recorder;
using watcher::testing::ResultJson;
using namespace std::chrono_literals;

// Parent folders are created first because mkfifo makes just the last component of the path. A
// failure is recorded with EXPECT, so the path is returned either way and the calling test goes
// on.
std::string MakeFifo(const TempDir& dir, const std::string& relative) {
  const std::string path = dir.path() + "/" + relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0) << std::strerror(errno);
  return path;
}

// Binding a Unix socket is what puts its file on disk, so no listener is needed. Parent folders
// are not created here, unlike in MakeFifo: a caller must have written something into that folder
// first, as the walk test does with res/a-result.json before res/e.sock.
std::string MakeSocket(const TempDir& dir, const std::string& relative) {
  const std::string path = dir.path() + "/" + relative;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a small fixed array, so the path must be strictly shorter than it to leave room
  // for the final zero. That zero comes from the cleared struct, as strncpy copies at most one
  // byte less than the array holds.
  EXPECT_LT(path.size(), sizeof addr.sun_path);
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0)
      << std::strerror(errno);
  ::close(fd);  // the socket file stays
  return path;
}

// Runs `fn`; true when it returned within a generous bound. A call that blocked in opening one of
// the pipes is released (a writer's open lets a blocked reader's open return) so the test ends
// instead of hanging.
template <class Fn>
bool ReturnsWithoutBlocking(Fn fn, const std::vector<std::string>& pipes) {
  // The future of std::async waits for its thread when destroyed. Returning false while `fn` was
  // still blocked would therefore hang right here, which is why the loop below goes on until the
  // call has really ended.
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(10s) == std::future_status::ready) return true;
  while (done.wait_for(100ms) != std::future_status::ready) {
    for (const auto& pipe : pipes) {
      // With O_NONBLOCK a writer's open of a pipe that has no reader fails at once instead of
      // blocking, so this probe cannot hang itself. It is repeated every 100 ms because `fn` may
      // reach the blocking open later, or block on another pipe afterwards.
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  return false;
}

// HashFile must refuse each of these paths with an error that names the kind of file. The pipe has
// no writer, so a plain blocking open for reading would wait forever.
TEST(NonBlockingOpen, OnlyRegularFilesAreReadAndNothingWaitsForAWriter) {
  TempDir dir;
  const auto pipe = MakeFifo(dir, "p-attachment.txt");
  const std::string socket = MakeSocket(dir, "s-result.json");
  struct Case {
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {pipe, "not a regular file (named pipe)"},
      {socket, "no such device or address"},  // a socket cannot be opened at all
      {"/dev/null", "not a regular file (character device)"},
      {dir.path(), "not a regular file (directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Declared outside the lambda because the helper reports just a bool. Writing to it by
    // reference is sound: the helper returns only once the call has finished, in the timeout case
    // too.
    vantle::Result<std::string> hash;
    ASSERT_TRUE(ReturnsWithoutBlocking([&] { hash = HashFile(c.path); }, {pipe}));
    ASSERT_FALSE(hash);
    EXPECT_EQ(hash.error().what(), fmt::format("cannot open file: open {}: {}", c.path, c.reason));
  }
}

// The names are lettered in walk order. The skipped pipe, link and socket (c, d, e) sit between
// the regular files and the sub-folder z, so the arrival of z/f-result.json shows that the walk
// went on past them.
TEST(PipelineObserver, WalkReadsNoContentAndSkipsWhatIsNotARegularFile) {
  IndexerFixture f;
  const std::string root = f.dir.path() + "/res";
  const auto result = f.dir.Write("res/a-result.json", ResultJson({}));
  const auto attachment = f.dir.Write("res/b-attachment.bin", std::string(1 << 20, 'x'));
  const auto pipe = MakeFifo(f.dir, "res/c-attachment.txt");
  // The link's own name looks like a result file, but its target is the pipe. It has to be judged
  // by what it points to, and recorded under the link's path with the reason "named pipe".
  std::filesystem::create_symlink(pipe, root + "/d-result.json");
  const auto socket = MakeSocket(f.dir, "res/e.sock");
  const auto later = f.dir.Write("res/z/f-result.json", ResultJson({}));

  ASSERT_TRUE(ReturnsWithoutBlocking(
      [&] {
        f.observer.Observe({root, std::nullopt});
      },
      {pipe}))
      << "the walk blocked in opening a named pipe";

  EXPECT_EQ(f.HandedOver(), (std::vector<std::string>{result, attachment, later}));
  for (const auto& path : {result, attachment, later}) {
    SCOPED_TRACE(path);
    auto entry = *f.indexer->IsFileIndexed(path);
    EXPECT_EQ(entry->ContentReads(), 0u) << "the walk must not wait for hashing";
    EXPECT_EQ(entry->Status(), FileStatus::Indexed);
  }
  // Skipped files are not handed over, yet they still get an entry that carries the reason, so
  // each path can be looked up afterwards.
  const std::map<std::string, std::string> skipped = {
      {pipe, "not a regular file: named pipe"},
      {root + "/d-result.json", "not a regular file: named pipe"},
      {socket, "not a regular file: socket"},
  };
  for (const auto& [path, reason] : skipped) {
    SCOPED_TRACE(path);
    auto entry = f.indexer->IsFileIndexed(path);
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)->Status(), FileStatus::Skipped);
    ASSERT_TRUE((*entry)->SkipErr());
    EXPECT_EQ((*entry)->SkipErr()->what(), reason);
    EXPECT_EQ((*entry)->ContentReads(), 0u);
  }
}

TEST(PipelineObserver, AFileThatCannotBeIndexedDoesNotEndTheWalk) {
  IndexerFixture f;
  // A folder whose path is listable while a long name inside it makes a path the system refuses
  // (ENAMETOOLONG): the walk lists the name, then fails to read its metadata.
  std::string deep = f.dir.path() + "/res";
  while (deep.size() + 201 < 4070) deep += "/" + std::string(200, 'd');
  // Each level adds 201 characters (a slash and 200 letters), and the loop stops when one more
  // would reach 4070. The folder's path thus ends up 3869 to 4069 long, and a 13-character name
  // below it still stays under 4096.
  std::filesystem::create_directories(deep);
  // The name is 240 + 12 = 252 characters, within the usual limit of 255 for one name, so the file
  // can exist. Its whole path is at least 3869 + 1 + 252 = 4122 characters, over the limit of
  // 4096.
  const std::string long_name = std::string(240, 'b') + "-result.json";
  ASSERT_GT(deep.size() + 1 + long_name.size(), 4096u);
  const int dir_fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir_fd, 0) << std::strerror(errno);
  // The file is created relative to the open folder, so the system is given the 252-character name
  // alone and never the whole path, which it would refuse.
  const int file_fd = ::openat(dir_fd, long_name.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file_fd, 0) << std::strerror(errno);
  ::close(file_fd);
  ::close(dir_fd);
  // Write takes a path relative to the temporary folder, hence the cut of that prefix and its
  // slash. The names a- and c- sort on both sides of the b... name, so one regular file comes
  // before the failure and one after it.
  const auto before = f.dir.Write(deep.substr(f.dir.path().size() + 1) + "/a-result.json", "{}");
  const auto after = f.dir.Write(deep.substr(f.dir.path().size() + 1) + "/c-result.json", "{}");

  f.observer.Observe({f.dir.path() + "/res", std::nullopt});

  EXPECT_EQ(f.HandedOver(), (std::vector<std::string>{before, after}));
  // The refused file is not handed over, but it keeps an entry with status Failed under its full
  // path, so the failure is not lost.
  auto failed = f.indexer->IsFileIndexed(deep + "/" + long_name);
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)->Status(), FileStatus::Failed);

  // The temporary folder's removal goes by whole paths, which this name makes too long.
  const int cleanup_fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(cleanup_fd, 0);
  EXPECT_EQ(::unlinkat(cleanup_fd, long_name.c_str(), 0), 0);
  ::close(cleanup_fd);
}

TEST(PipelineWatcher, IndexingWaitEndsOnlyAfterAWholeDiscoveryPass) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;    // relative to the temporary folder
    std::vector<std::string> folders;  // whose files must all be uploaded
  };
  const std::vector<Case> cases = {
      {"a pattern over two folders", {"gb/*"}, {"one", "two"}},
      {"a missing path before a real folder", {"missing", "gb/one"}, {"one"}},
      {"a real folder before a pattern that matches nothing", {"gb/two", "none-*"}, {"two"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> expected;
    for (const char* folder : {"one", "two"}) {
      for (int i = 0; i < 3; ++i) {
        // Names unique across the folders: one session keeps one file per name.
        const auto file =
            dir.Write(fmt::format("gb/{}/{}-r{}-result.json", folder, folder, i), "{}");
        if (std::count(c.folders.begin(), c.folders.end(), folder)) expected.push_back(file);
      }
    }
    std::vector<std::string> paths;
    for (const auto& p : c.paths) paths.push_back(dir.path() + "/" + p);

    Recorder recorder;
    auto config = FastConfig(recorder.Function());
    // The first pass comes well after the first indexing check.
    config.UpdateInterval = 300ms;
    Watcher w(config, FastTimings());
    auto stop = w.Watch(concurrency::Context::Background(), paths);
    ASSERT_TRUE(stop());

    auto uploaded = recorder.Uploaded();
    std::sort(uploaded.begin(), uploaded.end());
    EXPECT_EQ(uploaded, expected);
  }
}

TEST(PipelineWatcher, ASlowFileFirstDoesNotHideTheFilesAfterIt) {
  TempDir dir;
  // A large sparse attachment that sorts first: hashing it takes far longer than the indexing
  // wait is allowed to settle.
  const auto big = dir.Write("run/0-attachment.bin", "");
  // Extending the empty file gives it 512 MiB of content to hash without writing those bytes.
  std::filesystem::resize_file(big, std::uintmax_t{512} << 20);
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    // The two-digit number keeps text order equal to number order (r02 before r10), so `expected`
    // needs no sorting. The large attachment is left out of this list and appears just in the
    // index count at the end.
    expected.push_back(dir.Write(fmt::format("run/r{:02d}-result.json", i), ResultJson({})));
  }
  Recorder recorder;
  Timings timings = FastTimings();
  timings.IndexSettleLimit = 50ms;
  Watcher w(FastConfig(recorder.Function()), timings);
  auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/run"});
  ASSERT_TRUE(stop());

  auto uploaded = recorder.Uploaded();
  std::sort(uploaded.begin(), uploaded.end());
  EXPECT_EQ(uploaded, expected);
  // 20 results and the attachment: the slow file is indexed as well, even though it is not among
  // the uploads.
  EXPECT_EQ(w.GetIndexedFiles()->Len(), 21u);
}

TEST(PipelineIndexer, ProblemLinesNameFilesNotLeftOutByTheUser) {
  IndexerFixture f;
  struct Case {
    std::string name;
    FileStatus status;
    std::optional<vantle::Error> index_error, skip_error;
    std::int8_t uploading_attempts;
    std::string line;  // empty: not named
  };
  // A failed file is named with its index error or, lacking one, with its count of upload attempts
  // (d). Skips built from SkipError stay silent (f, g, h), while a plain error is named (e). An
  // attachment skipped because of its parent follows the parent's reason: "skipped: too big" is
  // silent (i), a system error is named (j).
  const std::vector<Case> cases = {
      {"a-result.json", FileStatus::Complete, {}, {}, 0, ""},
      {"b-attachment.txt", FileStatus::Orphan, {}, {}, 0, ""},
      {"c-result.json",
       FileStatus::Failed,
       vantle::Error(". After max retries [3]"),
       {},
       0,
       "failed: . After max retries [3]"},
      {"d-result.json", FileStatus::Failed, {}, {}, 5, "failed: its upload failed 5 times"},
      {"e-result.json",
       FileStatus::Skipped,
       {},
       vantle::Error("no such file or directory"),
       0,
       "skipped: no such file or directory"},
      {"f-result.json", FileStatus::Skipped, {}, SkipError{"too big", false}.ToError(), 0, ""},
      {"g-result.json",
       FileStatus::Skipped,
       {},
       SkipError{"skipped by filter: regexp filter: g", true}.ToError(),
       0,
       ""},
      {"h-attachment.txt",
       FileStatus::Skipped,
       {},
       SkipError{"skipped by rule: skip attachments for passed tests", false}.ToError(),
       0,
       ""},
      {"i-attachment.txt",
       FileStatus::Skipped,
       {},
       vantle::Error("skipped cause parent file: skipped: too big"),
       0,
       ""},
      {"j-attachment.txt",
       FileStatus::Skipped,
       {},
       vantle::Error("skipped cause parent file: no such file or directory"),
       0,
       "skipped: skipped cause parent file: no such file or directory"},
  };
  std::vector<std::string> want;
  for (const auto& c : cases) {
    const auto path = f.dir.Write(c.name, "x");
    // Indexing creates a real entry for the path; the setters below then force the state under
    // test, so no upload has to happen.
    ASSERT_TRUE(f.indexer->IndexFile(f.dir.path(), path, std::nullopt));
    auto entry = *f.indexer->IsFileIndexed(path);
    entry->SetIndexError(c.index_error);
    entry->SetSkipError(c.skip_error);
    for (int i = 0; i < c.uploading_attempts; ++i) entry->AddUploadingAttempt();
    entry->SetStatus(c.status);
    if (!c.line.empty()) want.push_back(fmt::format("File {} {}", path, c.line));
  }
  const std::string closed = f.dir.path() + "/closed";
  f.indexer->RecordUnreadableFolder(closed,
                                    vantle::Error("open " + closed + ": permission denied"));
  // Folder and file lines share one order by path. `want` holds c, d, e and j here, and "closed"
  // sorts after "c-result.json" ('-' comes before 'l') but before "d-result.json", which makes it
  // the second line.
  want.insert(
      want.begin() + 1,
      fmt::format("Folder {} could not be read: open {}: permission denied", closed, closed));
  EXPECT_EQ(f.indexer->ProblemLines(), want);
}

}  // namespace
}  // namespace vantle::watcher
