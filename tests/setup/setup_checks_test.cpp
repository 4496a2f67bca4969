/*
 * Runs the setup checks for the agent, git, the vault, the knowledge repository and Obsidian,
 * mostly comparing whole CheckResult values so that error and hint wording is pinned too. The
 * program checks start small scripts through the real child runner, while the lookup by name is
 * redirected to a folder of the test. The folder checks build directory trees under root(). Most
 * tests walk a table: a pass first removes what the previous one left, then builds its own state,
 * then calls the check, and that order keeps the cases independent.
 */
#include "setup/setup_checks.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "agent/program_runner.h"
#include "support/fake_programs.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace orvik::setup {
// Readable failure output for comparisons of check results.
void PrintTo(const CheckResult& check, std::ostream* out) {
  // Quotes a present value, so an empty string prints as "" and an absent one as null. GoogleTest
  // finds the enclosing function by argument-dependent lookup, so it has to stay in the namespace
  // of CheckResult.
  const auto text = [](const std::optional<std::string>& value) {
    return value ? "\"" + *value + "\"" : std::string("null");
  };
  *out << "{" << check.name << ", ok=" << check.ok << ", resolved_value=" << text(check.resolved_value)
       << ", error=" << text(check.error) << ", recovery_hint=" << text(check.recovery_hint)
       << ", executable=" << (check.executable ? check.executable->string() : "null") << "}";
}
}  // namespace orvik::setup

namespace {

namespace fs = std::filesystem;
using namespace orvik::setup;
using orvik::testing::read_file;
using orvik::testing::ScopedEnvironment;
using orvik::testing::write_file;
using orvik::testing::write_program;

// Stands alone as the hint for a failed probe, and is appended to a more direct remedy where there
// is one, such as picking another path.
const std::string SETUP_HINT = "See setup-claude: " + std::string(SETUP_CLAUDE_URL);

// Leaves the executable empty: a failed check offers no program to run, even when it names the
// path it tried as its value.
CheckResult failure(const char* name, std::optional<std::string> value, std::string error,
                    std::optional<std::string> hint) {
  return {name, false, std::move(value), std::move(error), std::move(hint), std::nullopt};
}

// Leaves the executable empty as well, which suits checks that do not resolve a program;
// agent_passed fills it in afterwards.
CheckResult success(const char* name, std::string value) {
  return {name, true, std::move(value), std::nullopt, std::nullopt, std::nullopt};
}

// The value is display text such as "/x/claude (2.1.0 (Claude Code))", while the executable holds
// the bare path, so callers need not cut the path out of the text.
CheckResult agent_passed(const fs::path& path, const std::string& version) {
  CheckResult check = success("claude binary", path.string() + " (" + version + ")");
  check.executable = path;
  return check;
}

// The agent and git checks against programs in the test's folder: the real
// child runner, and a search path that holds exactly what a case put there.
class ProgramChecks : public orvik::testing::TempDirTest {
 protected:
  // Lies beside the "path" folder, not around it, so install places derived from the home and hits
  // on the search path can be set up separately.
  fs::path home() const { return root() / "home"; }
  fs::path on_path(const std::string& name) const { return root() / "path" / name; }

  // The lookup captures this, so the returned value must not outlive the fixture. It tests for
  // existence only and ignores permissions, which leaves it to the check to find out whether the
  // program works.
  ProgramAccess programs() const {
    return {orvik::agent::run_program, [this](const std::string& name) -> std::optional<fs::path> {
              std::error_code ignored;
              // With the error code overload a lookup that cannot be completed counts as not found
              // instead of throwing out of the check.
              if (fs::exists(on_path(name), ignored)) return on_path(name);
              return std::nullopt;
            }};
  }
  // There is no roaming folder, so for Windows the install list shrinks to the one place under
  // home().
  Machine machine(Platform platform = Platform::Linux) const { return {platform, home(), std::nullopt}; }
};

TEST_F(ProgramChecks, DiscoveryTakesTheFirstWorkingClaudeOfPathThenTheInstallPlaces) {
  const fs::path local_bin = home() / ".local/bin/claude";
  const fs::path claude_local = home() / ".claude/local/claude";
  struct Case {
    const char* name;
    std::optional<std::string> path_script, local_bin_script, claude_local_script;
    CheckResult expected;
  };
  // A program that prints nothing still passes, with the version "unknown". In "first working
  // wins" the copy on the search path fails, so the silent one in .local/bin is taken, although
  // the later copy would print a version. In the last case both copies fail, and the error carries
  // exit code 3 and "later" from the second, not "boom" from the first.
  const std::vector<Case> cases{
      {"on PATH", std::string(orvik::testing::PRINTS_VERSION), std::nullopt, std::nullopt,
       agent_passed(on_path("claude"), "2.1.0 (Claude Code)")},
      {"silent version", std::string(orvik::testing::PRINTS_NOTHING), std::nullopt, std::nullopt,
       agent_passed(on_path("claude"), "unknown")},
      {"first working wins", std::string(orvik::testing::EXITS_WITH_BOOM),
       std::string(orvik::testing::PRINTS_NOTHING), std::string(orvik::testing::PRINTS_VERSION),
       agent_passed(local_bin, "unknown")},
      {"every probe fails: the last one is reported", std::string(orvik::testing::EXITS_WITH_BOOM),
       std::nullopt, "echo later >&2\nexit 3\n",
       failure("claude binary", claude_local.string(), "`claude --version` exited 3: later", SETUP_HINT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees go, because a script left by an earlier case could be found ahead of the ones
    // this case writes.
    fs::remove_all(root() / "path");
    fs::remove_all(home());
    if (c.path_script) write_program(on_path("claude"), *c.path_script);
    if (c.local_bin_script) write_program(local_bin, *c.local_bin_script);
    if (c.claude_local_script) write_program(claude_local, *c.claude_local_script);
    // An empty first argument means that no path was saved, so the check goes straight to
    // discovery.
    EXPECT_EQ(check_claude_binary(std::nullopt, programs(), machine()), c.expected);
  }
}

// With nothing found there is no path to report as the value, and the hint speaks of installing. A
// program that was found but failed its probe is reported by its path instead.
TEST_F(ProgramChecks, WithNoClaudeAnywhereDiscoveryPointsToTheSetupGuide) {
  // On Windows without APPDATA the only install place lies in the empty home.
  EXPECT_EQ(check_claude_binary(std::nullopt, programs(), machine(Platform::Windows)),
            failure("claude binary", std::nullopt,
                    "`claude` not found on PATH or in known install locations",
                    "Install via the setup-claude skill: " + std::string(SETUP_CLAUDE_URL)));
}

TEST_F(ProgramChecks, ASavedPathIsVerifiedAndAStaleOneHealsToAWorkingClaude) {
  const fs::path saved = root() / "saved/claude";
  struct Case {
    const char* name;
    std::optional<std::string> saved_script;  // none: the saved file is gone
    // Stays true in the cases without a saved file, since there is nothing whose permissions could
    // be changed.
    bool saved_executable;
    bool working_on_path;
    Platform platform;
    CheckResult expected;
  };
  // "saved works" also puts a working program on the search path, which shows that a good saved
  // path wins over discovery. When the saved file is gone and discovery finds nothing either, the
  // error still speaks of the saved path, not of the search. The two cases without execute
  // permission differ only in platform: the chmod advice is given on Linux and replaced on
  // Windows.
  const std::vector<Case> cases{
      {"saved works", std::string(orvik::testing::PRINTS_VERSION), true, true, Platform::Linux,
       agent_passed(saved, "2.1.0 (Claude Code)")},
      {"saved gone, healed", std::nullopt, true, true, Platform::Linux,
       agent_passed(on_path("claude"), "2.1.0 (Claude Code)")},
      {"saved gone, nothing works", std::nullopt, true, false, Platform::Linux,
       failure("claude binary", saved.string(), saved.string() + " does not exist",
               "Pick a path to a real `claude` binary, or " + SETUP_HINT)},
      {"saved not executable", std::string(orvik::testing::PRINTS_VERSION), false, false, Platform::Linux,
       failure("claude binary", saved.string(), saved.string() + " is not executable",
               "Run `chmod +x " + saved.string() + "`, or " + SETUP_HINT)},
      {"saved not executable on Windows", std::string(orvik::testing::PRINTS_VERSION), false, false,
       Platform::Windows,
       failure("claude binary", saved.string(), saved.string() + " is not executable",
               "Pick a different `claude` path, or reinstall it (" + SETUP_HINT + ")")},
      {"saved fails its probe", std::string(orvik::testing::EXITS_WITH_BOOM), true, false, Platform::Linux,
       failure("claude binary", saved.string(), "`claude --version` exited 1: boom", SETUP_HINT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The home folder needs no wiping here, as no case of this test writes into it.
    fs::remove_all(root() / "path");
    fs::remove_all(saved.parent_path());
    if (c.saved_script) write_program(saved, *c.saved_script);
    // This call replaces the whole mode, so no execute bit is left for owner, group or others. It
    // throws for a missing file.
    if (!c.saved_executable) fs::permissions(saved, fs::perms::owner_read | fs::perms::owner_write);
    if (c.working_on_path) write_program(on_path("claude"), orvik::testing::PRINTS_VERSION);
    EXPECT_EQ(check_claude_binary(saved, programs(), machine(c.platform)), c.expected);
  }
}

// The limit is real time, so this test takes about five seconds. A saved program that hangs is
// reported like one that exits with an error: its path stays in the value and the hint is the
// same.
TEST_F(ProgramChecks, AClaudeThatHangsIsStoppedAfterFiveSecondsAndReportedAsAFailedProbe) {
  const fs::path saved = write_program(root() / "saved/claude", orvik::testing::HANGS);
  const CheckResult check = check_claude_binary(saved, programs(), machine());
  EXPECT_EQ(check, failure("claude binary", saved.string(),
                           "`claude --version` failed: timed out after 5 seconds", SETUP_HINT));
  // The script leaves two process ids in files beside itself. The first process must be gone by
  // the time the check returns. The second is looked up separately, so stopping has to reach it as
  // well and not just the program that was started.
  EXPECT_FALSE(orvik::testing::process_exists(std::stoi(read_file(saved.string() + ".pid"))));
  EXPECT_TRUE(orvik::testing::process_ends(std::stoi(read_file(saved.string() + ".child.pid"))));
}

TEST_F(ProgramChecks, TheDisplayNameIsGitsUserNameTrimmed) {
  const std::string hint = "Configure: `git config --global user.name 'Your Name'`";
  struct Case {
    const char* name;
    std::optional<std::string> git_script;
    CheckResult expected;
  };
  // The first script writes its arguments to a file named after itself, which is read at the end
  // of the test, and prints a padded name to be trimmed. Blank output and exit code 1, which git
  // uses for a key that is not set, lead to the same result. A missing git has its own error but
  // shares the hint.
  const std::vector<Case> cases{
      {"configured", "echo \"$@\" > \"$0.args\"\necho '  Ana Müller  '\n",
       success("display name", "Ana Müller")},
      {"blank", "echo '   '\n", failure("display name", std::nullopt, "user.name not configured", hint)},
      {"unset", "exit 1\n", failure("display name", std::nullopt, "user.name not configured", hint)},
      {"no git", std::nullopt, failure("display name", std::nullopt, "`git` not found on PATH", hint)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This also removes the arguments file that the first script wrote, so the script has to run
    // again after the loop.
    fs::remove_all(root() / "path");
    if (c.git_script) write_program(on_path("git"), *c.git_script);
    EXPECT_EQ(check_git_user_name(programs()), c.expected);
  }
  // The result is ignored, since the first case has already checked it; this run is for the
  // recorded arguments. The script's echo joins them with spaces and ends the line, hence the
  // newline in the expected text.
  write_program(on_path("git"), cases[0].git_script.value());
  check_git_user_name(programs());
  EXPECT_EQ(read_file(on_path("git").string() + ".args"), "config --get user.name\n");
}

// Gives the folder tests a temporary root and an environment in which no knowledge repository is
// configured.
class FolderChecks : public orvik::testing::TempDirTest {
 protected:
  // A knowledge repository: its anchor file, and skills when `skills` is set.
  fs::path make_repository(const fs::path& folder, std::optional<bool> populated_skills) const {
    // The flag has three states: empty makes no skills folder, false makes an empty one, and true
    // puts one skill file in it. The anchor file is written in all three, so the folder is
    // recognised as a repository even when its skills are unusable.
    write_file(folder / "claude-ai/prompts.md", "# Prompts\n");
    if (populated_skills) fs::create_directories(folder / "skills");
    if (populated_skills.value_or(false)) write_file(folder / "skills/setup-claude/SKILL.md", "x\n");
    return folder;
  }

  // As a member it takes effect before a test body runs and lasts until the fixture is destroyed.
  // Without it, a variable set on the host could supply a repository where a case expects none.
  ScopedEnvironment no_repository_variable{KNOWLEDGE_REPO_ENV, std::nullopt};
};

TEST_F(FolderChecks, TheVaultNeedsItsProjectsFolderOnly) {
  const fs::path vault = root() / "vault";
  const std::string hint = "Make sure " + vault.string() + " is your local orvik-vault folder (containing a `projects/` subfolder).";
  struct Case {
    const char* name;
    std::optional<fs::path> given;
    std::optional<fs::path> folder_made;
    CheckResult expected;
  };
  // The second path is what gets created: nothing, the bare vault, or the vault together with its
  // projects folder. The last case passes without a .git folder, so the vault need not be a clone.
  // Only the unset path has a hint without a folder name, as there is none to put in.
  const std::vector<Case> cases{
      {"not set", std::nullopt, std::nullopt,
       failure("orvik-vault", std::nullopt, "Vault path not set", "Pick your local orvik-vault folder in the wizard.")},
      {"missing", vault, std::nullopt, failure("orvik-vault", vault.string(), vault.string() + " does not exist", hint)},
      {"no projects", vault, vault,
       failure("orvik-vault", vault.string(), vault.string() + "/projects/ is missing", hint)},
      {"plain folder, not a clone", vault, vault / "projects", success("orvik-vault", vault.string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(vault);
    if (c.folder_made) fs::create_directories(*c.folder_made);
    EXPECT_EQ(check_vault_root(c.given), c.expected);
  }
}

TEST_F(FolderChecks, TheKnowledgeRepositoryNeedsPopulatedSkillsAndItsHintFitsThePlatform) {
  const fs::path vault = root() / "vault";
  const fs::path clone = root() / "clone";
  const std::string base_hint =
      "Set the 'lorebank folder' in the setup wizard to your local clone (the folder you git pull). "
      "That's the most reliable option.";
  // The Linux cases all have a vault, whose path completes the link command. The Windows case has
  // a vault too but expects the base text alone, as does the macOS case without one.
  const std::string linux_hint = base_hint +
                                 "  Advanced (macOS/Linux): symlink the clone into the vault \u2014 ln -s <clone> " +
                                 (vault / "_system/repos/lorebank").string();
  // One text serves both a missing and an empty skills folder, and the result still names the
  // clone so the user can see which copy was found.
  const std::string stale = "Found lorebank at " + clone.string() +
                            ", but it looks like a partial or stale copy (its skills/ folder is missing or "
                            "empty). Stages that use skills \u2014 including Export to Word \u2014 will fail. "
                            "This usually means a cloud-synced copy froze; point the wizard at your real "
                            "clone instead.";
  // A known vault gives the full path that was expected, while without one the next text can only
  // describe the place in words.
  const std::string missing_with_vault =
      "Could not locate lorebank. Expected a clone at " + (vault / "_system/repos/lorebank").string() +
      ", set the `knowledge_repo` key in config.json, or set WORKFLOW_OPERATOR_KNOWLEDGE_REPO to the repo path.";
  const std::string missing_without_vault =
      "Could not locate lorebank. Expected a clone at your vault's _system/repos/lorebank, set the "
      "`knowledge_repo` key in config.json, or set WORKFLOW_OPERATOR_KNOWLEDGE_REPO to the repo path.";
  struct Case {
    const char* name;
    std::optional<fs::path> vault_root;
    std::optional<fs::path> override_folder;
    // The outer optional says whether a clone is made, the inner one is the flag for
    // make_repository. In the table a plain std::nullopt leaves the outer one empty, whereas
    // std::optional<bool>{} fills it with an empty inner value: a clone without a skills folder.
    std::optional<std::optional<bool>> clone_skills;  // none: no clone
    Platform platform;
    CheckResult expected;
  };
  const std::vector<Case> cases{
      {"none, linux, vault known", vault, std::nullopt, std::nullopt, Platform::Linux,
       failure("knowledge repo", std::nullopt, missing_with_vault, linux_hint)},
      {"none, windows", vault, std::nullopt, std::nullopt, Platform::Windows,
       failure("knowledge repo", std::nullopt, missing_with_vault, base_hint)},
      {"none, macOS without vault", std::nullopt, std::nullopt, std::nullopt, Platform::MacOS,
       failure("knowledge repo", std::nullopt, missing_without_vault, base_hint)},
      {"skills missing", vault, clone, std::optional<bool>{}, Platform::Linux,
       failure("knowledge repo", clone.string(), stale, linux_hint)},
      {"skills empty", vault, clone, std::optional<bool>{false}, Platform::Linux,
       failure("knowledge repo", clone.string(), stale, linux_hint)},
      {"populated", vault, clone, std::optional<bool>{true}, Platform::Linux, success("knowledge repo", clone.string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The vault is never created in this test, so its own repository folder cannot stand in for
    // the clone.
    fs::remove_all(clone);
    if (c.clone_skills) make_repository(clone, *c.clone_skills);
    EXPECT_EQ(check_knowledge_repo(c.vault_root, c.override_folder, c.platform), c.expected);
  }
}

TEST_F(FolderChecks, AKnowledgeRepositoryLinkedIntoTheVaultIsReportedAsItsTarget) {
  const fs::path clone = make_repository(root() / "clone", true);
  const fs::path vault = root() / "vault";
  fs::create_directories(vault / "_system/repos");
  // The check is given only the vault, so it has to go through this link, and the value it reports
  // is the clone's own path instead of the one inside the vault.
  fs::create_directory_symlink(clone, vault / "_system/repos/lorebank");
  EXPECT_EQ(check_knowledge_repo(vault, std::nullopt), success("knowledge repo", clone.string()));
}

TEST_F(FolderChecks, CandidateClonesNeedTheAnchorAndPopulatedSkillsAndKeepTheirOrder) {
  const fs::path home = root();
  make_repository(home / "src/lorebank", true);
  make_repository(home / "code/lorebank", false);  // a frozen copy is never suggested
  make_repository(home / "repos/lorebank", true);
  fs::create_directories(home / "Documents/code/lorebank/skills/x");  // no anchor file
  // The folders were made with src before repos, so the expected order is the search's own and not
  // that of creation. The other two are left out, one for its empty skills folder and one for the
  // missing anchor file.
  const std::vector<fs::path> expected{home / "repos/lorebank", home / "src/lorebank"};
  EXPECT_EQ(discover_knowledge_repo_candidates(home), expected);
}

TEST_F(FolderChecks, ObsidianMustHaveRegisteredTheVaultOrAFolderHoldingIt) {
  const fs::path vault = root() / "work/vault";
  fs::create_directories(vault / "projects");
  // A second name for the folder that holds the vault. A registry entry using it matches only if
  // links are resolved before the paths are compared.
  fs::create_directory_symlink(root() / "work", root() / "link");
  const fs::path registry = root() / "obsidian.json";
  const std::string install_hint =
      "Install Obsidian (https://obsidian.md) and open the vault folder once so it gets registered.";
  // Shared by the cases where the registry was read but has no usable entry for the vault,
  // including those whose JSON is valid but has an unexpected shape.
  const CheckResult not_registered =
      failure("Obsidian vault", std::nullopt, vault.string() + " isn't registered with Obsidian",
              "Open Obsidian \u2192 vault picker \u2192 'Open folder as vault' \u2192 pick " + vault.string());
  // For the paths a and b this yields the entries "v0" and "v1" under "vaults", each with a path
  // and a "ts" number. That number and the "frame" key are extras the check has to tolerate. Paths
  // are inserted without JSON escaping, so they must not contain quotes or backslashes.
  const auto registering = [](const std::vector<std::string>& paths) {
    std::string vaults;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      vaults += (i ? ", " : "") + ("\"v" + std::to_string(i) + "\": {\"path\": \"" + paths[i] + "\", \"ts\": 1}");
    }
    return "{\"vaults\": {" + vaults + "}, \"frame\": \"hidden\"}";
  };
  struct Case {
    const char* name;
    std::optional<std::string> registry_text;  // none: no file
    CheckResult expected;
  };
  // The sibling comes first in its case, so an entry that does not match must not end the search,
  // and the reported value is the resolved folder, not the link. Containment counts in one
  // direction: a registered parent covers the vault, a registered folder inside it does not.
  // Entries with an empty path, a number as path, or no object at all are passed over without an
  // error.
  const std::vector<Case> cases{
      {"no file", std::nullopt,
       failure("Obsidian vault", std::nullopt, "Obsidian config not found at " + registry.string(), install_hint)},
      {"the vault itself", registering({vault.string()}), success("Obsidian vault", vault.string())},
      {"a parent through a link, after a sibling", registering({(root() / "work/vault-old").string(), (root() / "link").string()}),
       success("Obsidian vault", (root() / "work").string())},
      {"a folder inside the vault", registering({(vault / "projects").string()}), not_registered},
      {"vaults is a list", "{\"vaults\": [{\"path\": \"" + vault.string() + "\"}]}", not_registered},
      {"entries without a text path", "{\"vaults\": {\"a\": {\"path\": \"\"}, \"b\": 3, \"c\": {\"path\": 7}}}",
       not_registered},
      {"not an object", "[]", not_registered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(registry);
    if (c.registry_text) write_file(registry, *c.registry_text);
    EXPECT_EQ(check_obsidian_vault_registered(vault, registry, Machine{Platform::Linux, root(), std::nullopt}),
              c.expected);
  }

  // The first text breaks off in the middle of the JSON. The second is complete but holds the byte
  // 0xff, which never occurs in valid UTF-8. Both count as a parse failure, not as a vault that is
  // not registered.
  for (const std::string& unreadable : {std::string("{\"vaults\": "), std::string("{\"vaults\": {\"a\": {\"path\": \"\xff\"}}}")}) {
    SCOPED_TRACE(unreadable);
    write_file(registry, unreadable);
    const CheckResult check = check_obsidian_vault_registered(vault, registry, Machine{Platform::Linux, root(), std::nullopt});
    EXPECT_FALSE(check.ok);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Together with the closing parenthesis below it fixes the frame of the message and leaves the
    // detail in between open.
    EXPECT_EQ(check.error->rfind("Couldn't parse obsidian.json (", 0), 0u) << *check.error;
    EXPECT_EQ(check.error->back(), ')');
    EXPECT_EQ(check.recovery_hint, install_hint);
  }
}

TEST_F(FolderChecks, ObsidianChecksNeedAVaultAndReadTheMachinesRegistryByDefault) {
  const Machine machine{Platform::Linux, root(), std::nullopt};
  // Without a vault there is nothing to look up, so this result comes with neither a value nor a
  // hint.
  EXPECT_EQ(check_obsidian_vault_registered(std::nullopt, std::nullopt, machine),
            failure("Obsidian vault", std::nullopt, "Vault root not configured yet", std::nullopt));

  // This is the place that the Linux lookup derives from the machine's home, here root(), and it
  // is used because the next call names no registry file.
  write_file(root() / ".config/obsidian/obsidian.json", "{\"vaults\": {\"a\": {\"path\": \"" + root().string() + "\"}}}");
  // The vault folder is never created, so a registered parent has to be recognised for a path that
  // does not exist on disk.
  EXPECT_EQ(check_obsidian_vault_registered(root() / "vault", std::nullopt, machine),
            success("Obsidian vault", root().string()));
}

}  // namespace
