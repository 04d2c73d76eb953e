/*
 * Builds the `launch` command tree and carries out its subcommands against the server. Init ties
 * each subcommand to a handler; the handlers here fill an options record from the configuration
 * store, call the launches service, then show the launches they got or return the bare status. A
 * failing step ends the handler with that step's error. Closing and merging take several requests:
 * closing polls the progress until the launch is ready, and merging folds launches one by one into
 * the first.
 */
#include "commands/launches/launches.hpp"

#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "api/models.hpp"
#include "commands/launches/internal.hpp"
#include "commands/launches/options.hpp"
#include "concurrency/selector.hpp"
#include "concurrency/timer.hpp"
#include "displayers/displayers.hpp"

namespace vantle::commands::launches {
namespace {

using command::AddInt;
using command::AddString;
using command::AddStringSlice;
using command::AliasOpt;
using command::CmdConfig;
using command::DisplayerType;
using command::Listing;
using command::NamedArgs;
using command::NewCommand;
using command::Required;

// Prints launches as the `launch` commands do: one element or a page.
Status ShowLaunches(const CmdConfig& cfg, api::List<api::Launch> launches) {
  displayers::VantleLaunch view;
  view.Launches = std::move(launches);
  return cfg.Display(view);
}

Status ShowLaunch(const CmdConfig& cfg, api::Launch launch) {
  // Wraps the launch in a list of one, so create, get and merge share the display path of `launch
  // list`.
  return ShowLaunches(cfg, api::List<api::Launch>{std::move(launch)});
}

void DeclareList(cli::Command& group, const displayers::VantleLaunch& kind) {
  cli::Command& list = NewCommand(group, RunLaunchList, "list", "Display launches list",
                                  "List information about Launches in project.",
                                  {AliasOpt({"ls"}), DisplayerType(kind)});
  // The key "project-id" must match the one LaunchListOptions::Visit asks for, since the handler
  // reads the value only through that record.
  AddInt(list, "project-id", "p", 0, "Project to search for", {Required});
  AddString(list, "query", "q", "true", "Vantle Query Language (VQL) expression for the search");
  AddInt(list, "size", "", 10, "Size of launches list");
}

void DeclareCreate(cli::Command& group, const displayers::VantleLaunch& kind) {
  cli::Command& create = NewCommand(
      group, RunLaunchCreate, "create [options]]", "Crate a new Launch",
      "Use this command to create a new Launch.", {AliasOpt({"c"}), DisplayerType(kind)});
  AddInt(create, "project-id", "p", 0, "Project ID");
  AddString(create, "launch-name", "", "", "Launch name applied to the Launch");
  AddStringSlice(create, "launch-tags", "", {}, "Tag names applied to the Launch");
}

}  // namespace

cli::CommandPtr Init() {
  auto group = std::make_unique<cli::Command>(
      "launch", "Display commands to manage launches",
      "The subcommands of `vantlectl launch` allow you to create, manage, and delete launches.");
  // One empty view serves all the subcommands: it tells DisplayerType what kind of output they
  // have and holds no launches.
  const displayers::VantleLaunch kind;
  DeclareList(*group, kind);
  DeclareCreate(*group, kind);
  NewCommand(*group, RunLaunchGet, "get <launch-id>", "Retrieve a Launch",
             "Retrieve information about a Launch by id.",
             {AliasOpt({"g"}), NamedArgs({"launch-id"}), DisplayerType(kind)});
  // Listing::Never goes with the subcommands whose handlers never call Display: delete, reopen and
  // close return only a status.
  NewCommand(
      *group, RunLaunchDelete, "delete <launch-id>", "Permanently delete a Launch",
      "Use this command to permanently delete a Launch. This is irreversible.",
      {AliasOpt({"del", "rm"}), NamedArgs({"launch-id"}), DisplayerType(kind, Listing::Never)});
  DeclareAddIssue(*group, kind);
  // The single name "launch-ids" stands for the whole list of ids; LaunchMergeOptions reads it
  // under the same key and converts the texts to numbers.
  NewCommand(*group, RunLaunchMerge, "merge <launch-ids>", "Merge a few launches",
             "Use this command to merge few Launches into one.",
             {NamedArgs({"launch-ids"}), DisplayerType(kind)});
  NewCommand(*group, RunLaunchReopen, "reopen <launch-id>", "Reopen a Launch",
             "Use this command to reopen a Launch.",
             {NamedArgs({"launch-id"}), DisplayerType(kind, Listing::Never)});
  NewCommand(*group, RunLaunchClose, "close <launch-id>", "Stop a Launch",
             "Use this command to close a Launch.",
             {NamedArgs({"launch-id"}), DisplayerType(kind, Listing::Never)});
  return group;
}

Status RunLaunchList(CmdConfig& cfg) {
  LaunchListOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  // Makes a single List call and follows no further pages: with the default size of 10, a project
  // with 25 matching launches has at most 10 of them requested.
  VANTLE_TRY_ASSIGN(auto page,
                    cfg.Vantle()->Launches()->List(opts.ProjectID, opts.Query, opts.Size));
  return ShowLaunches(cfg, std::move(page.Content));
}

Status RunLaunchCreate(CmdConfig& cfg) {
  LaunchCreateOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  api::LaunchCreateRequest request;
  request.ProjectID = opts.ProjectID;
  request.Name = opts.LaunchName;  // an empty name is left out of the request
  // No option changes this, so each launch created here is requested with automatic closing off.
  request.AutoClose = false;
  request.Tags = api::List<std::string>(opts.LaunchTags);
  // What is shown is the launch the server returned, not the request, so it carries the values the
  // server assigned.
  VANTLE_TRY_ASSIGN(auto launch, cfg.Vantle()->Launches()->Create(request));
  return ShowLaunch(cfg, std::move(launch));
}

Status RunLaunchGet(CmdConfig& cfg) {
  LaunchGetOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  VANTLE_TRY_ASSIGN(auto launch, cfg.Vantle()->Launches()->Get(opts.LaunchID));
  return ShowLaunch(cfg, std::move(launch));
}

Status RunLaunchDelete(CmdConfig& cfg) {
  LaunchDeleteOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  return cfg.Vantle()->Launches()->Delete(opts.LaunchID);
}

Status RunLaunchReopen(CmdConfig& cfg) {
  LaunchReopenOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  return cfg.Vantle()->Launches()->Reopen(opts.LaunchID);
}

Status RunLaunchMerge(CmdConfig& cfg) {
  LaunchMergeOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  // A launch id that is not a number does not make PopulateOpts fail; Visit clears the list and
  // keeps the message instead. This test must come before the count check, which would otherwise
  // report the emptied list as too short.
  if (!opts.LaunchIDsError.empty()) return Fail(opts.LaunchIDsError);
  if (opts.LaunchIDs.size() < 2) return Fail("count of launch ids should greater then two");

  auto launches = cfg.Vantle()->Launches();
  // The first id is the target and the order of the rest is the merge order: for 5, 7, 9, launch 7
  // is merged into 5, then 9 into 5.
  const std::int64_t target_id = opts.LaunchIDs.front();
  // The target is shown as it was before the merges.
  VANTLE_TRY_ASSIGN(auto target, launches->Get(target_id));
  // Starts at 1 to skip the target itself. If merging 9 fails in the example above, 7 is already
  // merged, nothing is shown and the error is returned.
  for (std::size_t i = 1; i < opts.LaunchIDs.size(); ++i) {
    VANTLE_TRY(launches->Merge(api::LaunchMergeRequest{opts.LaunchIDs[i], target_id}));
  }
  return ShowLaunch(cfg, std::move(target));
}

Status RunLaunchClose(CmdConfig& cfg) {
  LaunchCloseOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  // WaitAndClose takes the service by reference; what Launches() returns lives until this full
  // expression ends, and so through the whole wait. The default CloseTiming applies.
  return WaitAndClose(*cfg.Vantle()->Launches(), opts.LaunchID, cfg.Out);
}

Status WaitAndClose(api::launches::Service& launches, std::int64_t id, std::ostream& out,
                    CloseTiming timing) {
  // With the default timing of a 2 second tick and a 1 hour limit, about 1800 ticks fit into the
  // wait.
  concurrency::Ticker ticker(timing.tick);
  concurrency::Timer limit(timing.limit);
  std::optional<Status> outcome;  // set once the wait is decided
  // Tells the two ways of ending the wait apart: outcome alone stops the loop, and only ready
  // allows the close request.
  bool ready = false;

  // The handlers capture the locals above by reference. Being declared after them, the selector is
  // destroyed first.
  concurrency::Selector selector;
  selector.OnTimer(limit, [&] {
    out << "Launch cannot be closed due to the test results processing.\n" << std::flush;
    outcome = Fail("launch is not closed");
  });
  selector.OnTick(ticker, [&] {
    out << "Waiting the launch is ready to be closed...\n" << std::flush;
    auto progress = launches.Progress(id);
    if (!progress) {
      out << fmt::format("Cannot fetch launch [{}] progress information\n", id) << std::flush;
      // One failed progress request ends the wait; there is no retry on the next tick.
      outcome = Fail(progress.error());
      return;
    }
    // When the launch is not ready yet, outcome stays empty and the loop waits for the next event.
    if (progress->Ready) {
      ready = true;
      outcome = Ok();
    }
  });
  while (!outcome) selector.Wait();
  // Reached with the limit passed or a progress error; the launch is left as it is, without a
  // close request.
  if (!ready) return *outcome;

  out << "Tests results have been processed. Launch can be closed.\n" << std::flush;
  return launches.Close(id);
}

}  // namespace vantle::commands::launches
