#include "commands/watch/watch.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "api/service.hpp"
#include "commands/watch/live_junit.hpp"
#include "commands/watch/options.hpp"
#include "common/process.hpp"
#include "common/signals.hpp"
#include "common/stdlog.hpp"
#include "config/store.hpp"
#include "logger/logger.hpp"
#include "sessions/sessions.hpp"
#include "testplan/fetch.hpp"
#include "testplan/testplan.hpp"
#include "upload_shared/job_run_flags.hpp"
#include "upload_shared/outcome.hpp"
#include "upload_shared/pipeline_options.hpp"
#include "watcher/watcher.hpp"
#include "watcher/watcher_config.hpp"

extern char** environ;

namespace vantle::commands::watch {
namespace {

constexpr std::int64_t kDefaultMaxBuffSize = 1048576;

// The environment variable as set, or an empty text.
std::string_view EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// Reads and checks the options; the configuration of the pipeline comes back without its upload
// function.
Result<watcher::WatcherConfig> InitOptions(command::CmdConfig& cfg, WatchOptions& opts) {
  if (cfg.Args.empty()) {
    logger::Info(
        "Watch requires an argument, please add the required argument as per the following "
        "example:");
    logger::Info("vantlectl watch -- <tests execution with arguments>");
    return Fail("watch requires an argument");
  }
  VANTLE_TRY(cfg.PopulateOpts(opts));
  upload_shared::WarnIgnoredSize(opts.Size);
  VANTLE_TRY(watcher::CheckMaxBuffSize(opts.MaxBuffSize));
  // Before the test plan is fetched: nothing reaches the server with an unusable option.
  VANTLE_TRY(sessions::CheckSessionVarsExclude(config::GetStore()));
  VANTLE_TRY_ASSIGN(auto config, upload_shared::ValidatedConfig(opts));
  if (opts.Results.empty() && opts.Junit.empty()) {
    logger::Warn("watch has no results folder (--results): nothing will be uploaded");
  }
  return config;
}

// Our options written after the test command are the test command's (`watch mvn test --results
// out` runs `mvn test --results out` and uploads nothing): one warning for each long name of ours
// that the test command's arguments hold.
void WarnOptionsAfterTestCommand(const std::vector<std::string>& args,
                                 const std::vector<std::string>& own_names) {
  std::vector<std::string_view> warned;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (!word.starts_with("--")) continue;
    std::string_view name = word.substr(2);
    name = name.substr(0, name.find('='));
    const bool ours = std::find(own_names.begin(), own_names.end(), name) != own_names.end();
    if (!ours || std::find(warned.begin(), warned.end(), name) != warned.end()) continue;
    warned.push_back(name);
    logger::Warnf(
        "--{} after the test command goes to the test command; put vantlectl's options "
        "before it",
        name);
  }
}

void LogCI() {
  std::string_view ci = EnvValue("VANTLE_CI_TYPE");
  if (!ci.empty()) {
    logger::Infof("CI successfully recognized: {}", ci);
  } else {
    logger::Info("vantlectl was not able to detect CI system, watch is executed in non-ci mode.");
  }
}

// A plan path given by the caller wins: nothing is fetched then.
Status TestPlanUnlessGiven(command::CmdConfig& cfg) {
  if (!EnvValue(std::string(testplan::kPathVariable).c_str()).empty()) return Ok();
  return PrepareTestPlan(cfg);
}

struct UploadFuncs {
  watcher::Upload upload;
  std::function<Status()> close;
  std::shared_ptr<sessions::ISession> session;  // none in silent mode
  std::optional<Error> silenced;                // silent mode: why no session could be opened
};

// The session's upload and close, or in silent mode ones that do nothing and succeed.
Result<UploadFuncs> GetUploadFuncs(command::CmdConfig& cfg, const WatchOptions& opts) {
  auto session = sessions::PrepareUploaderSession(config::GetStore(), cfg.Vantle());
  if (session) {
    std::shared_ptr<sessions::ISession> s = *session;
    return UploadFuncs{
        [s](const std::vector<std::string>& paths, const concurrency::Context& cancel) {
          return s->UploadFiles(paths, cancel);
        },
        [s] { return s->Close(); }, s};
  }
  if (!opts.Silent) {
    const Error& cause = session.error();
    return Fail(Error::Wrap("Failed to get uploading session. : " + cause.message, cause));
  }
  logger::Warnf("Failed to get uploading session. Continue in silent mode. Reason: {}",
                session.error().message);
  return UploadFuncs{[](const std::vector<std::string>&) { return Ok(); }, [] { return Ok(); },
                     nullptr, session.error()};
}

// Opens the session and starts the pipeline over the results directories. The outcome learns the
// session, and when the close function runs, how the wait ended.
Result<CloseFunc> InitWatcher(command::CmdConfig& cfg, const WatchOptions& opts,
                              const std::vector<std::string>& paths, watcher::WatcherConfig config,
                              upload_shared::RunOutcome& outcome, SignalLatch& interrupt) {
  VANTLE_TRY_ASSIGN(auto funcs, GetUploadFuncs(cfg, opts));
  if (funcs.session) outcome.SetSession(*funcs.session);
  if (funcs.silenced) outcome.SetSilent(*funcs.silenced);
  config.Uploader = std::move(funcs.upload);
  outcome.Install(config);
  std::shared_ptr<watcher::Watcher> w = watcher::NewWatcher(std::move(config));
  w->TestsRunning();  // the child starts next and writes the results while they are uploaded
  watcher::Stop stop = w->Watch(concurrency::Context::Background(), paths);
  interrupt.SetStop([w] { w->Interrupt(); });
  return CloseFunc([w, stop = std::move(stop), close = std::move(funcs.close), &outcome]() {
    w->TestsEnded();  // called once the child has exited
    auto stopped = stop();
    // An interrupted stop was announced when the signal came.
    if (!stopped && stopped.error().kind != ErrorKind::Canceled) {
      logger::Errorf("watcher close error: {}", stopped.error().message);
    }
    outcome.SetStopped(stopped);
    return close();
  });
}

LineRelay LogRelay(std::string_view failure_format) {
  return LineRelay{[](std::string_view line) { logger::Info(line); },
                   [failure_format](const Error& err) {
                     logger::Error(fmt::format(fmt::runtime(failure_format), err.message));
                   }};
}

}  // namespace

cli::CommandPtr Init() {
  using std::chrono::hours;
  using std::chrono::seconds;
  // Filled once every option is declared, below.
  auto own_names = std::make_shared<std::vector<std::string>>();
  cli::CommandPtr cmd = command::NewCommand(
      [own_names](command::CmdConfig& cfg) {
        WarnOptionsAfterTestCommand(cfg.Args, *own_names);
        return RunWatch(cfg);
      },
      "watch -- '<cmd>'", "Upload test results during test execution",
      "Run test framework like vantlectl watch -- mvn clean test", {command::PrintVersionBanner});
  // The test command starts at the first word that is not an option: its own options (`sh -c`,
  // `mvn -q`) must never be read as ours.
  cmd->SetOptionsEndAtFirstArg(true);
  command::AddDuration(*cmd, "timeout", "", hours(1), "Timeout for execution");
  command::AddDuration(*cmd, "cooldown", "", seconds(2), "Cooldown after tests");
  command::AddInt(*cmd, "stdout-max-buff-size", "", kDefaultMaxBuffSize,
                  "Max buffer size for stdout (use it to avoid errors if your logs is too big)");
  command::AddInt(*cmd, "size", "", upload_shared::kDefaultSize, "Size of the upload batch");
  command::AddInt(*cmd, "limit", "l", 2, "HTTP/S connects Limit");
  command::AddStringSlice(*cmd, "results", "", {}, "Result directories");
  command::AddDuration(*cmd, "interval", "", seconds(2), "Upload batch interval");
  command::AddStringSlice(*cmd, "junit", "", {},
                          "JUnit XML reports (files, folders or patterns) to convert and upload "
                          "as the tests write them");
  command::AddStringSlice(*cmd, "exclude-files", "", {}, "Exclude files by name regexp");
  command::AddBool(*cmd, "ignore-passed-test-attachments", "", false,
                   "Exclude attachments for passed tests");
  command::AddBool(*cmd, "silent", "", false, "Allow run tests if quarnel not available");
  command::AddBool(*cmd, "skip-too-big", "", false,
                   "Skip uploading files that will be skipped by Quarnel");
  command::AddBool(*cmd, "follow-outside-links", "", false,
                   "Send files behind links whose target is outside their results folder");
  upload_shared::AddOutcomeFlags(*cmd);
  upload_shared::AddJobRunFullFlags(*cmd);
  upload_shared::AddSessionVarsFlags(*cmd);
  for (const cli::Option* option : cmd->LocalOptions()) {
    if (option->Name() != "help") own_names->push_back(option->Name());
  }
  return cmd;
}

Status PrepareTestPlan(command::CmdConfig& cfg) {
  testplan::JobRunPlanOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  VANTLE_TRY_ASSIGN(auto tests,
                    testplan::FetchJobRunPlan(*cfg.Vantle()->JobRuns(), opts.JobRunID, cfg.Out));
  if (!tests) return Ok();
  // Always the default place, whatever `output-file` says: the child is told this path.
  return testplan::NewTestPlan(std::string(testplan::kDefaultDir),
                               std::string(testplan::kDefaultFileName), std::move(*tests))
      .Save(cfg.Out);
}

Result<ChildCommand> PrepareCommand(const std::vector<std::string>& args) {
  ChildCommand cmd;
  cmd.Program = args.front();
  cmd.Args.assign(args.begin() + 1, args.end());

  const std::string prefix = std::string(testplan::kPathVariable) + "=";
  bool has_plan_path = false;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with(prefix)) {
      // An empty value is replaced below rather than left to shadow the new entry.
      if (text.size() == prefix.size()) continue;
      has_plan_path = true;
    }
    cmd.Env.emplace_back(text);
  }
  if (!has_plan_path) {
    VANTLE_TRY_ASSIGN(auto path, testplan::GetDefaultAbsFilePath());
    cmd.Env.push_back(prefix + path);
  }
  return cmd;
}

int StartCommand(std::int64_t max_buff_size, const ChildCommand& cmd,
                 const std::function<void()>& exited, std::string* start_error) {
  return RunChild(cmd, MaxLineSize(max_buff_size), LogRelay("failed to scan out pipe: {}"),
                  LogRelay("failed to scan err pipe: {}"), exited, start_error);
}

namespace {

// From the test plan to the session close. Returns the tests' exit status, or the error that kept
// them from running.
Result<int> RunTests(command::CmdConfig& cfg, const WatchOptions& opts,
                     watcher::WatcherConfig config, upload_shared::RunOutcome& outcome,
                     SignalLatch& interrupt) {
  VANTLE_TRY(TestPlanUnlessGiven(cfg));
  std::vector<std::string> paths = opts.Results;
  std::unique_ptr<LiveJunit> live;
  if (!opts.Junit.empty()) {
    VANTLE_TRY_ASSIGN(live, LiveJunit::Start(opts.Junit, std::chrono::seconds(1)));
    paths.push_back(live->Folder().string());
  }
  VANTLE_TRY_ASSIGN(auto close,
                    InitWatcher(cfg, opts, paths, std::move(config), outcome, interrupt));

  VANTLE_TRY_ASSIGN(auto child, PrepareCommand(cfg.Args));
  // While the tests run, a signal goes to them (RunChild); once they have ended, it stops the
  // upload in good order.
  std::string start_error;
  const int code = StartCommand(
      opts.MaxBuffSize, child, [&interrupt] { interrupt.Arm(); }, &start_error);
  interrupt.Arm();  // also when the tests could not start
  outcome.SetTestsExitStatus(code);
  if (!start_error.empty()) outcome.SetError(Error(start_error));
  // Before the last wait for uploads: the reports as the tests left them.
  if (live) live->Finish();

  // The exit status is the child's, whatever the drain or the session close say.
  auto closed = close();
  interrupt.SetStop(nullptr);
  if (!closed) outcome.SetError(closed.error());
  return code;
}

}  // namespace

Status RunWatch(command::CmdConfig& cfg) {
  // A reader of our output that goes away (`| head`, a log collector that stops) must not end
  // the run: the tests go on, their results are uploaded and their status is passed on.
  MarkStandardOutputOptional();
  WatchOptions opts;
  auto config = InitOptions(cfg, opts);
  LogCI();
  if (!config) return Fail(std::move(config.error()));

  upload_shared::RunOutcome outcome("watch", opts);
  SignalLatch interrupt([](int sig) { logger::Warn(InterruptNotice(sig)); }, /*armed=*/false);
  auto code = RunTests(cfg, opts, std::move(*config), outcome, interrupt);
  if (!code) return outcome.Finish(Fail(std::move(code.error())));
  if (const int sig = interrupt.Signal(); sig != 0) {
    // A signal after the tests ended: 128 plus its number, the tests' status in the report.
    outcome.SetError(Error{InterruptedText(sig)});
    return outcome.Finish(ExitWith(kSignalExitBase + sig));
  }
  // The tests' non-zero status wins over the strict verdict and the report; the frame ends the
  // process with it.
  VANTLE_TRY(outcome.Finish(*code == 0 ? Ok() : ExitWith(*code)));
  return ExitWith(*code);
}

}  // namespace vantle::commands::watch
