#pragma once
// Pieces of the `launch` group shared between its source files.

#include "cli/command.hpp"
#include "displayers/displayers.hpp"

namespace vantle::commands::launches {

// Declares `launch add-issue` with its own options and the job-run options on `group`.
void DeclareAddIssue(cli::Command& group, const displayers::VantleLaunch& kind);

}  // namespace vantle::commands::launches
