#pragma once
// The `launch` command group: list, create, show, delete, reopen and close launches, attach issue
// keys to one, and merge several into one.

#include <cstdint>
#include <iosfwd>

#include "api/service.hpp"
#include "cli/command.hpp"
#include "command/command.hpp"
#include "common/duration.hpp"
#include "common/error.hpp"

namespace vantle::commands::launches {

// Builds the `launch` group with its eight subcommands.
cli::CommandPtr Init();

// Body of `launch list`: one page of the project's launches matching the query, at most `size`.
Status RunLaunchList(command::CmdConfig& cfg);
// Body of `launch create`: creates a launch and shows it.
Status RunLaunchCreate(command::CmdConfig& cfg);
// Body of `launch get`: shows one launch.
Status RunLaunchGet(command::CmdConfig& cfg);
// Body of `launch delete`: deletes one launch; prints nothing on success.
Status RunLaunchDelete(command::CmdConfig& cfg);
// Body of `launch add-issue`: adds the issue keys to the current job run's launch or to the given
// one; fails with "`launch-id` is required" when neither is known.
Status RunLaunchAddIssue(command::CmdConfig& cfg);
// Body of `launch merge`: merges every further launch into the first and shows the first as it was
// before. Fails when fewer than two ids are given; merges already done stay done.
Status RunLaunchMerge(command::CmdConfig& cfg);
// Body of `launch reopen`: reopens one launch; prints nothing on success.
Status RunLaunchReopen(command::CmdConfig& cfg);
// Body of `launch close`: waits until the server has processed the launch, then closes it.
Status RunLaunchClose(command::CmdConfig& cfg);

// How `launch close` paces itself: one progress request per tick, given up after `limit`.
struct CloseTiming {
  Duration tick = std::chrono::seconds(2);
  Duration limit = std::chrono::hours(1);
};

// Polls the progress of launch `id` once per tick, printing a waiting line each time, and closes
// the launch once it is ready. Fails with the progress error, or with "launch is not closed" when
// `limit` passes first; the progress lines go to `out`.
Status WaitAndClose(api::launches::Service& launches, std::int64_t id, std::ostream& out,
                    CloseTiming timing = {});

}  // namespace vantle::commands::launches
