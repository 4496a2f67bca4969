/*
 * Turns observations of programs, folders and JSON files into CheckResult values, built through
 * passed and failed. The CLI check tries a saved path first and then falls back to discovery,
 * which runs each copy it finds with `--version` until one succeeds. The other checks test their
 * conditions from the most basic to the most specific and stop at the first that does not hold, so
 * the error names the earliest obstacle. Programs and machine facts come in as arguments, which
 * lets a caller substitute both.
 */
#include "setup/setup_checks.h"

#include <unistd.h>

#include <chrono>
#include <system_error>

#include "core/json_parse.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json_text.h"
#include "core/unicode_text.h"

namespace fs = std::filesystem;

namespace orvik::setup {

namespace {

using core::Json;

constexpr const char* CLAUDE_CHECK = "claude binary";
constexpr const char* VAULT_CHECK = "orvik-vault";
constexpr const char* NAME_CHECK = "display name";
constexpr const char* KNOWLEDGE_CHECK = "knowledge repo";
constexpr const char* OBSIDIAN_CHECK = "Obsidian vault";

// The limit holds for one program run, not for a whole check: three copies of the CLI that all
// hang can take 15 seconds together.
constexpr std::chrono::seconds PROGRAM_TIME_LIMIT{SUBPROCESS_TIMEOUT_S};

std::string setup_hint() { return "See setup-claude: " + std::string(SETUP_CLAUDE_URL); }

CheckResult passed(const char* name, std::string value) {
  // The values follow the declaration order of CheckResult's fields. Three neighbouring fields
  // share one type, so reordering them there would still compile here and put texts in the wrong
  // fields.
  return CheckResult{name, true, std::move(value), std::nullopt, std::nullopt, std::nullopt};
}

CheckResult failed(const char* name, std::optional<std::string> value, std::string error,
                   std::optional<std::string> hint) {
  return CheckResult{name, false, std::move(value), std::move(error), std::move(hint),
                     std::nullopt};
}

bool is_executable_file(const fs::path& path) {
  std::error_code ignored;
  // The file test must come with access, because on a folder X_OK means permission to search it
  // and a folder would pass.
  return fs::is_regular_file(path, ignored) && ::access(path.c_str(), X_OK) == 0;
}

// --- Agent CLI ------------------------------------------------------------------

// `<path> --version`: passing with "<path> (<version>)", or failing with the
// probe's error and the path as the value.
CheckResult probe_claude(const fs::path& path, const ProgramAccess& programs) {
  const core::ProgramOutcome outcome = programs.run({{path.string(), "--version"}, PROGRAM_TIME_LIMIT});
  // A failure reported by the runner takes precedence over the exit status and both outputs.
  if (outcome.failure) {
    return failed(CLAUDE_CHECK, path.string(), "`claude --version` failed: " + *outcome.failure,
                  setup_hint());
  }
  if (outcome.exit_status != 0) {
    return failed(CLAUDE_CHECK, path.string(),
                  "`claude --version` exited " + std::to_string(outcome.exit_status) + ": " +
                      std::string(core::trim_white_space(outcome.standard_error)),
                  setup_hint());
  }
  std::string version(core::trim_white_space(outcome.standard_output));
  // Exit status 0 is enough to pass, even with nothing printed. Output "1.2.3" from
  // /usr/local/bin/claude gives "/usr/local/bin/claude (1.2.3)", and empty output gives
  // "(unknown)" in its place.
  if (version.empty()) version = "unknown";
  CheckResult result = passed(CLAUDE_CHECK, path.string() + " (" + version + ")");
  result.executable = path;
  return result;
}

CheckResult discover_claude(const ProgramAccess& programs, const Machine& machine) {
  std::vector<fs::path> trials;
  // Calling an empty std::function throws, so a caller that supplies no lookup gets the install
  // places alone.
  if (programs.find_on_path) {
    if (auto on_path = programs.find_on_path("claude")) trials.push_back(*std::move(on_path));
  }
  // Duplicates are not removed: a copy found on PATH that is also an install place is run a second
  // time if its first run failed.
  for (fs::path& candidate : discover_claude_candidates(machine)) trials.push_back(std::move(candidate));
  if (trials.empty()) {
    return failed(CLAUDE_CHECK, std::nullopt,
                  "`claude` not found on PATH or in known install locations",
                  "Install via the setup-claude skill: " + std::string(SETUP_CLAUDE_URL));
  }
  // There is at least one trial here, so after the loop this holds the failure of the last one;
  // those of earlier trials are dropped.
  CheckResult last;
  for (const fs::path& trial : trials) {
    last = probe_claude(trial, programs);
    if (last.ok) return last;
  }
  if (!last.error || last.error->empty()) last.error = "`claude --version` failed";
  return last;
}

CheckResult verify_saved_claude(const fs::path& path, const ProgramAccess& programs,
                                Platform platform) {
  std::error_code ignored;
  if (!fs::is_regular_file(path, ignored)) {
    return failed(CLAUDE_CHECK, path.string(), path.string() + " does not exist",
                  "Pick a path to a real `claude` binary, or " + setup_hint());
  }
  // Tested apart from existence so that a file lacking only the execute bit gets a hint that
  // repairs it in place.
  if (!is_executable_file(path)) {
    // Windows has no execute bit to set.
    std::string hint = platform == Platform::Windows
                           ? "Pick a different `claude` path, or reinstall it (" + setup_hint() + ")"
                           : "Run `chmod +x " + path.string() + "`, or " + setup_hint();
    return failed(CLAUDE_CHECK, path.string(), path.string() + " is not executable", std::move(hint));
  }
  return probe_claude(path, programs);
}

// --- Knowledge repository ----------------------------------------------------------

bool has_populated_skills(const fs::path& repository) {
  std::error_code error;
  const fs::directory_iterator entries(repository / "skills", error);
  // A default-constructed iterator is the end, so a single entry of any kind counts as populated.
  // A missing or unreadable folder sets the error and counts as unpopulated.
  return !error && entries != fs::directory_iterator();
}

std::string knowledge_repo_hint(const std::optional<fs::path>& vault_root, Platform platform) {
  std::string hint =
      "Set the 'lorebank folder' in the setup wizard to your local clone (the folder you git "
      "pull). That's the most reliable option.";
  // A symbolic link is no tool for Windows users.
  if (platform != Platform::Windows && vault_root) {
    // The link's place is the same join that discover_knowledge_repo tries last, so a clone linked
    // there is found without any setting.
    hint += "  Advanced (macOS/Linux): symlink the clone into the vault \u2014 ln -s <clone> " +
            (*vault_root / KNOWLEDGE_REPO_VAULT_SUBPATH).make_preferred().string();
  }
  return hint;
}

// --- Obsidian -----------------------------------------------------------------------

std::string obsidian_install_hint() {
  return "Install Obsidian (" + std::string(OBSIDIAN_URL) +
         ") and open the vault folder once so it gets registered.";
}

// The `path` members of the registry's `vaults` object, in file order;
// anything else in the file is not ours to judge.
std::vector<std::string> registered_vault_paths(const Json& registry) {
  std::vector<std::string> paths;
  if (!registry.is_object()) return paths;
  const auto vaults = registry.find("vaults");
  if (vaults == registry.end() || !vaults->is_object()) return paths;
  for (const auto& [id, vault] : vaults->items()) {
    // A malformed entry is skipped on its own, so it does not hide the vaults listed after it.
    if (!vault.is_object()) continue;
    const auto path = vault.find("path");
    // get_ref throws on a value of another type, so the string test has to come before it.
    if (path != vault.end() && path->is_string() && !path->get_ref<const std::string&>().empty()) {
      paths.push_back(path->get<std::string>());
    }
  }
  return paths;
}

// weakly_canonical resolves links in the part of the path that exists and keeps the rest, so a
// registered folder that has since been deleted still gets a comparable form. Should resolving
// fail, the path is compared as written.
fs::path resolved_or_as_written(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path : resolved;
}

// The comparison is purely lexical, so both paths must already be in resolved form. "/v/notes"
// against "/v" gives "notes" and equal paths give ".", both accepted. "/vault2" against "/vault"
// gives "../vault2" and is refused, though a plain text prefix test would accept it. An empty
// result means that no relative form exists.
bool is_same_or_inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::vector<fs::path> discover_claude_candidates(const Machine& machine) {
  std::vector<fs::path> candidates;
  for (fs::path& place : claude_install_locations(machine)) {
    if (is_executable_file(place)) candidates.push_back(std::move(place));
  }
  return candidates;
}

CheckResult check_claude_binary(const std::optional<fs::path>& override_path,
                                const ProgramAccess& programs, const Machine& machine) {
  // An override that holds an empty path is not the same as none: it fails verification first and
  // only then leads to discovery.
  if (!override_path) return discover_claude(programs, machine);
  CheckResult saved = verify_saved_claude(*override_path, programs, machine.platform);
  if (saved.ok) return saved;
  // The CLI updates itself and removes its previous folder: look for the
  // working copy that replaced the saved one.
  CheckResult discovered = discover_claude(programs, machine);
  return discovered.ok ? discovered : saved;
}

CheckResult check_vault_root(const std::optional<fs::path>& folder) {
  // An empty path is treated like none, since it would leave the messages below without a folder
  // to name.
  if (!folder || folder->empty()) {
    return failed(VAULT_CHECK, std::nullopt, "Vault path not set",
                  "Pick your local orvik-vault folder in the wizard.");
  }
  const std::string text = folder->string();
  const std::string hint =
      "Make sure " + text + " is your local orvik-vault folder (containing a `projects/` subfolder).";
  std::error_code ignored;
  // is_directory follows links, so a vault reached through a symbolic link passes.
  if (!fs::is_directory(*folder, ignored)) {
    return failed(VAULT_CHECK, text, text + " does not exist", hint);
  }
  if (!fs::is_directory(*folder / "projects", ignored)) {
    return failed(VAULT_CHECK, text, text + "/projects/ is missing", hint);
  }
  return passed(VAULT_CHECK, text);
}

CheckResult check_git_user_name(const ProgramAccess& programs) {
  const std::string hint = "Configure: `git config --global user.name 'Your Name'`";
  std::optional<fs::path> git;
  // Without a lookup function, git is reported as not found and nothing is run.
  if (programs.find_on_path) git = programs.find_on_path("git");
  if (!git) return failed(NAME_CHECK, std::nullopt, "`git` not found on PATH", hint);

  const core::ProgramOutcome outcome =
      programs.run({{git->string(), "config", "--get", "user.name"}, PROGRAM_TIME_LIMIT});
  if (outcome.failure) return failed(NAME_CHECK, std::nullopt, *outcome.failure, hint);
  std::string name(core::trim_white_space(outcome.standard_output));
  // `git config --get` exits with a non-zero status when the key is not set. A name made of white
  // space alone is empty after trimming and is treated the same.
  if (outcome.exit_status != 0 || name.empty()) {
    return failed(NAME_CHECK, std::nullopt, "user.name not configured", hint);
  }
  return passed(NAME_CHECK, std::move(name));
}

CheckResult check_knowledge_repo(const std::optional<fs::path>& vault_root,
                                 const std::optional<fs::path>& override_folder, Platform platform) {
  fs::path repository;
  // The search signals a missing repository by exception; here it becomes a failed result that
  // keeps the exception's text as its error.
  try {
    repository = discover_knowledge_repo(vault_root, override_folder);
  } catch (const core::NotFoundError& missing) {
    return failed(KNOWLEDGE_CHECK, std::nullopt, missing.what(),
                  knowledge_repo_hint(vault_root, platform));
  }
  // The search settles on the first folder with the anchor file and does not look at skills. A
  // frozen copy early in the order is therefore reported here, even if a complete clone comes
  // later. The folder is kept as the value to show which copy was chosen.
  if (!has_populated_skills(repository)) {
    return failed(
        KNOWLEDGE_CHECK, repository.string(),
        "Found lorebank at " + repository.string() +
            ", but it looks like a partial or stale copy (its skills/ folder is missing or "
            "empty). Stages that use skills \u2014 including Export to Word \u2014 will fail. "
            "This usually means a cloud-synced copy froze; point the wizard at your real clone "
            "instead.",
        knowledge_repo_hint(vault_root, platform));
  }
  return passed(KNOWLEDGE_CHECK, repository.string());
}

std::vector<fs::path> discover_knowledge_repo_candidates(const fs::path& home) {
  std::vector<fs::path> candidates;
  for (const fs::path& parent :
       {home / "code", home / "repos", home / "Documents" / "code", home / "src"}) {
    // Suggestions keep this joined form with links unresolved, while check_knowledge_repo reports
    // the canonical folder, so the two texts can differ for one clone.
    fs::path candidate = parent / "lorebank";
    if (is_knowledge_repo(candidate) && has_populated_skills(candidate)) {
      candidates.push_back(std::move(candidate));
    }
  }
  return candidates;
}

CheckResult check_obsidian_vault_registered(const std::optional<fs::path>& vault_root,
                                            const std::optional<fs::path>& obsidian_config_path,
                                            const Machine& machine) {
  if (!vault_root) {
    return failed(OBSIDIAN_CHECK, std::nullopt, "Vault root not configured yet", std::nullopt);
  }
  const fs::path registry_file = obsidian_config_path.value_or(obsidian_registry_location(machine));
  std::error_code ignored;
  // Tested before reading so that an absent registry gets its own message instead of a parse
  // error.
  if (!fs::is_regular_file(registry_file, ignored)) {
    return failed(OBSIDIAN_CHECK, std::nullopt,
                  "Obsidian config not found at " + registry_file.string(), obsidian_install_hint());
  }
  Json registry;
  try {
    core::JsonReading reading = core::read_json(core::read_file_bytes(registry_file));
    // Thrown only to reach the handler below, so that a parser fault and a failed read end in the
    // same result.
    if (reading.fault) throw std::runtime_error(reading.fault->message);
    registry = std::move(reading.value);
  } catch (const std::exception& unreadable) {
    // Bytes that are not UTF-8 end up here too, with the parser's words.
    return failed(OBSIDIAN_CHECK, std::nullopt,
                  "Couldn't parse obsidian.json (" + std::string(unreadable.what()) + ")",
                  obsidian_install_hint());
  }

  // The vault and each registered folder go through the same resolution, so a vault registered by
  // way of a link still matches.
  const fs::path vault = resolved_or_as_written(*vault_root);
  for (const std::string& registered : registered_vault_paths(registry)) {
    const fs::path folder = resolved_or_as_written(registered);
    // A registered parent is enough: with "/notes" registered, the vault "/notes/orvik" passes and
    // the value shown is "/notes". The first match ends the search, even if a closer folder is
    // registered too.
    if (is_same_or_inside(vault, folder)) return passed(OBSIDIAN_CHECK, folder.string());
  }
  const std::string text = vault_root->string();
  return failed(OBSIDIAN_CHECK, std::nullopt, text + " isn't registered with Obsidian",
                "Open Obsidian \u2192 vault picker \u2192 'Open folder as vault' \u2192 pick " + text);
}

core::Json check_to_json(const CheckResult& check) {
  core::Json object = core::Json::object();
  // Each of the five members is set whether the check passed or not, so the reader finds the same
  // keys in both outcomes.
  object["name"] = check.name;
  object["ok"] = check.ok;
  object["resolved_value"] = core::optional_text(check.resolved_value);
  object["error"] = core::optional_text(check.error);
  object["recovery_hint"] = core::optional_text(check.recovery_hint);
  return object;
}

}  // namespace orvik::setup
