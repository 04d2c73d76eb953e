#pragma once
// The `project` command group: list every project, show one.

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/command.hpp"
#include "command/command.hpp"
#include "common/error.hpp"

namespace vantle::commands::projects {

// Builds the `project` group with `list` and `get`.
cli::CommandPtr Init();

// Body of `project list`: every project, fetched page by page.
Status RunProjectList(command::CmdConfig& cfg);
// Body of `project get`: the project of the first argument, else of the `project-id` key. Fails
// with "project id should be number" or "please provide project ID".
Status RunProjectGet(command::CmdConfig& cfg);

// A decimal integer with an optional sign, the whole text; nothing when it is not one.
std::optional<std::int64_t> ParseID(std::string_view text);

}  // namespace vantle::commands::projects
