#pragma once
// The first-run wizard's five checks — agent CLI, vault folder, display
// name, Obsidian's registration of the vault, knowledge repository — as
// functions that only observe and return one CheckResult each. Failures are
// reported in the result, never thrown. The checks share no state and may
// run at the same time on different threads; the two that start programs
// (agent CLI, git) block for up to SUBPROCESS_TIMEOUT_S per program.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"
#include "core/program_run.h"
#include "setup/onboarding.h"
#include "setup/platform_paths.h"

namespace orvik::setup {

inline constexpr int SUBPROCESS_TIMEOUT_S = 5;
// The setup guide of the agent CLI: the setup-claude skill's page.
inline constexpr std::string_view SETUP_CLAUDE_URL =
    "https://github.com/orvik/lorebank/blob/main/skills/setup-claude/SKILL.md";
inline constexpr std::string_view OBSIDIAN_URL = "https://obsidian.md";

struct CheckResult {
  std::string name;
  bool ok = false;
  std::optional<std::string> resolved_value;
  std::optional<std::string> error;
  std::optional<std::string> recovery_hint;
  // The exact path of the agent CLI that passed, beside resolved_value's
  // "<path> (<version>)" display form, which cannot carry a path holding
  // " (" without ambiguity. Never shown to the front end.
  std::optional<std::filesystem::path> executable;

  friend bool operator==(const CheckResult&, const CheckResult&) = default;
};

// The five fields a wizard shows: name, ok, resolved_value, error,
// recovery_hint; the exact executable path stays on the server.
core::Json check_to_json(const CheckResult& check);

// How the checks reach outside programs. The operator hands in the agent
// layer's runner, the one place that starts children.
struct ProgramAccess {
  core::ProgramRunner run;
  // The first executable of that name in the directories of PATH.
  std::function<std::optional<std::filesystem::path>(const std::string& name)> find_on_path;
};

// The platform's install places of the agent CLI that are regular files the
// user may execute, in trial order.
std::vector<std::filesystem::path> discover_claude_candidates(const Machine& machine);

// "claude binary". With a saved path that works, that path; otherwise the
// first working `claude` of PATH and the install places, so a path that an
// update of the CLI made stale heals itself; when nothing works, the saved
// path's failure. Passing: resolved_value "<path> (<version>)".
CheckResult check_claude_binary(const std::optional<std::filesystem::path>& override_path,
                                const ProgramAccess& programs, const Machine& machine);

// "orvik-vault": the folder exists and has a `projects/` folder (it need not
// be a git clone). Passing: the folder exactly as given.
CheckResult check_vault_root(const std::optional<std::filesystem::path>& folder);

// "display name": `git config --get user.name`, trimmed.
CheckResult check_git_user_name(const ProgramAccess& programs);

// "knowledge repo": located by discover_knowledge_repo, and with populated
// skills (a cloud-synced copy can freeze with its anchor file but without
// them). Passing: the folder, links resolved.
CheckResult check_knowledge_repo(const std::optional<std::filesystem::path>& vault_root,
                                 const std::optional<std::filesystem::path>& override_folder,
                                 Platform platform = CURRENT_PLATFORM);

// `<parent>/lorebank` for the parents ~/code, ~/repos, ~/Documents/code and
// ~/src, in that order, where it is a knowledge repository with populated
// skills: never a suggestion that check_knowledge_repo would refuse.
std::vector<std::filesystem::path> discover_knowledge_repo_candidates(
    const std::filesystem::path& home);

// "Obsidian vault": a folder registered in Obsidian's `obsidian.json` (the
// given file, else the machine's) is the vault or holds it, which Obsidian's
// open-by-path links need. Passing: that registered folder, resolved.
CheckResult check_obsidian_vault_registered(
    const std::optional<std::filesystem::path>& vault_root,
    const std::optional<std::filesystem::path>& obsidian_config_path, const Machine& machine);

}  // namespace orvik::setup
