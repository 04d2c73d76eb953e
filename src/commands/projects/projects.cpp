/*
 * Builds the `project` command group and runs its two subcommands. Listing gathers the pages of
 * the projects service into one list, while get settles on an id from the argument or the
 * configuration store and fetches that project. Both finish in the same display helper, which
 * takes a list.
 */
#include "commands/projects/projects.hpp"

#include <charconv>
#include <utility>

#include "api/models.hpp"
#include "api/paging.hpp"
#include "api/service.hpp"
#include "commands/projects/options.hpp"
#include "config/store.hpp"
#include "displayers/displayers.hpp"

namespace vantle::commands::projects {
namespace {

using command::AliasOpt;
using command::CmdConfig;
using command::DisplayerType;
using command::NewCommand;

Status ShowProjects(const CmdConfig& cfg, api::List<api::Project> projects) {
  displayers::VantleProject view;
  view.Projects = std::move(projects);
  return cfg.Display(view);
}

// `vantlectl project --project-id 7 get` names the project between the group and the subcommand;
// the value given there reaches `get` like a value given on its own command line.
void DeclareGroupProjectID(cli::Command& group) {
  cli::Option& option = command::AddInt(group, "project-id", "", 0, "Project Id");
  option.OnChange([](const cli::Option& o) {
    // Only an option that was really set is stored; otherwise its default 0 would be written as an
    // explicit value.
    if (o.Changed()) config::GetStore().SetExplicit("project-id", std::to_string(o.IntValue()));
  });
}

}  // namespace

cli::CommandPtr Init() {
  auto group = std::make_unique<cli::Command>(
      "project", "Display commands to manage project",
      "The subcommands of `vantlectl project` allow you to create, manage, and delete project.");
  const displayers::VantleProject kind;
  NewCommand(*group, RunProjectList, "list", "Display Projects list",
             "List information about Projects in project.",
             {AliasOpt({"ls"}), DisplayerType(kind)});
  NewCommand(*group, RunProjectGet, "get <project-id>", "Retrieve a Project",
             "Retrieve information about a Project by id.", {AliasOpt({"g"}), DisplayerType(kind)});
  DeclareGroupProjectID(*group);
  return group;
}

Status RunProjectList(CmdConfig& cfg) {
  ProjectListOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  auto service = cfg.Vantle()->Projects();
  // CollectPages drives the paging and calls the lambda with each page number and size; a failure
  // returns here before anything is shown.
  VANTLE_TRY_ASSIGN(auto projects,
                    api::CollectPages<api::Project>([&](std::int64_t page, std::int64_t size) {
                      return service->List(page, size);
                    }));
  return ShowProjects(cfg, std::move(projects));
}

Status RunProjectGet(CmdConfig& cfg) {
  ProjectGetOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  std::int64_t id = 0;
  // An argument wins over the stored key, and a malformed one fails rather than falling back:
  // `--project-id 7 get abc` is an error, not project 7.
  if (!cfg.Args.empty()) {
    std::optional<std::int64_t> parsed = ParseID(cfg.Args.front());
    if (!parsed) return Fail("project id should be number");
    id = *parsed;
  } else {
    // 0 is the option's default, so here it means that no id was given.
    if (opts.ProjectID == 0) return Fail("please provide project ID");
    id = opts.ProjectID;
  }
  VANTLE_TRY_ASSIGN(auto project, cfg.Vantle()->Projects()->Get(id));
  return ShowProjects(cfg, api::List<api::Project>{std::move(project)});
}

std::optional<std::int64_t> ParseID(std::string_view text) {
  // from_chars takes a minus sign but no plus sign.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this check "+-5" would lose its plus sign and then parse as -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects an empty text or a lone "+", trailing characters as in "7a", and values outside 64
  // bits such as 9223372036854775808. Spaces are not trimmed, so " 7" is rejected too.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace vantle::commands::projects
