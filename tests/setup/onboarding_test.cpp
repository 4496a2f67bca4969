/*
 * Checks how the operator's configuration is written, read and rejected, and how the knowledge
 * repository is located. The configuration tests compare the exact bytes of the file and then the
 * record read back, covering older files and malformed ones too. The repository tests build
 * folders with and without the anchor file and check the order in which candidates are tried.
 * Environment variables are changed only through a scope guard, so that one test cannot affect the
 * next.
 */
#include "setup/onboarding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "core/errors.h"
#include "support/caught_error.h"
#include "support/temp_dir.h"

namespace orvik::setup {
// Readable failure output for comparisons of records.
void PrintTo(const OnboardingConfig& config, std::ostream* out) {
  *out << "{claude_binary=" << config.claude_binary << ", vault_root=" << config.vault_root
       << ", display_name=\"" << config.display_name
       << "\", model=" << config.model.value_or("<none>") << ", knowledge_repo="
       << (config.knowledge_repo ? config.knowledge_repo->string() : "<none>")
       << ", vault_history=" << config.vault_history
       << ", sync_after_approval=" << config.sync_after_approval << "}";
}
}  // namespace orvik::setup

namespace {

namespace fs = std::filesystem;
using namespace orvik::setup;
using orvik::core::InvalidInputError;
using orvik::core::NotFoundError;
using orvik::testing::error_message;
using orvik::testing::read_file;
using orvik::testing::write_file;

// Sets or clears an environment variable for a scope and restores it after.
class ScopedEnv {
 public:
  // Copies the previous value into a string before changing anything, because the pointer from
  // getenv may not survive a later setenv. The name is kept as a bare pointer and must outlive the
  // guard.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* previous = std::getenv(name)) saved_ = previous;
    apply(value);
  }
  // If the variable was unset before, saved_ is empty and apply removes it again. Nested guards on
  // the same variable unwind in reverse order, each restoring what it found.
  ~ScopedEnv() { apply(saved_); }
  // A copy would restore the variable a second time, possibly after another guard had changed it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // No value removes the variable, while an empty string sets it to empty. The discovery tests
  // rely on telling these two states apart.
  void apply(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
      return;
    }
    ::unsetenv(name_);
  }

  const char* name_;
  std::optional<std::string> saved_;
};

// Adds the braces and the final line break that write_config produces, so that the cases spell out
// only the member lines, with their indents and commas.
std::string config_text(const std::string& members) {
  return "{\n" + members + "\n}\n";
}

class ConfigFile : public orvik::testing::TempDirTest {};

TEST(DefaultConfigPath, LivesUnderTheHomeFolder) {
  // Replacing HOME makes the expected path independent of the account that runs the tests.
  ScopedEnv home("HOME", "/home/ana");
  EXPECT_EQ(default_config_path(), fs::path("/home/ana/.config/workflow-operator/config.json"));
}

TEST_F(ConfigFile, WritesExactTextIntoNewFoldersAndReadsItBack) {
  struct Case {
    const char* name;
    OnboardingConfig config;
    std::string expected;
  };
  // Absent optional members are left out of the file and not written as null, and the two git
  // settings appear only when they differ from their defaults. Characters beyond ASCII are written
  // as escapes, with those above U+FFFF as a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
  // splits into 0xD83D and 0xDE00.
  const Case cases[] = {
      {"optional members absent",
       {"/usr/local/bin/claude", "/Users/ana/orvik-vault", "Ana", std::nullopt, std::nullopt},
       config_text("  \"claude_binary\": \"/usr/local/bin/claude\",\n"
                   "  \"vault_root\": \"/Users/ana/orvik-vault\",\n"
                   "  \"display_name\": \"Ana\"")},
      {"optional members present",
       {"/usr/local/bin/claude", "/Users/ana/orvik-vault", "Ana", "sonnet", "/Users/ana/lorebank"},
       config_text("  \"claude_binary\": \"/usr/local/bin/claude\",\n"
                   "  \"vault_root\": \"/Users/ana/orvik-vault\",\n"
                   "  \"display_name\": \"Ana\",\n"
                   "  \"model\": \"sonnet\",\n"
                   "  \"knowledge_repo\": \"/Users/ana/lorebank\"")},
      {"non-ASCII display name",
       {"/opt/claude", "/srv/vault", "Zoë Łukasz 李 😀", std::nullopt, std::nullopt},
       config_text("  \"claude_binary\": \"/opt/claude\",\n"
                   "  \"vault_root\": \"/srv/vault\",\n"
                   "  \"display_name\": \"Zo\\u00eb \\u0141ukasz \\u674e \\ud83d\\ude00\"")},
      {"vault git settings away from their defaults",
       {"/opt/claude", "/srv/vault", "Ana", std::nullopt, std::nullopt, false, true},
       config_text("  \"claude_binary\": \"/opt/claude\",\n"
                   "  \"vault_root\": \"/srv/vault\",\n"
                   "  \"display_name\": \"Ana\",\n"
                   "  \"vault_history\": false,\n"
                   "  \"sync_after_approval\": true")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own that does not exist yet, so write_config must also create
    // the parents.
    const fs::path file = root() / c.name / ".config" / "config.json";
    EXPECT_EQ(write_config(c.config, file), file);
    EXPECT_EQ(read_file(file), c.expected);
    // The round trip also shows that members left out of the file come back with their defaults.
    EXPECT_EQ(read_config(file), c.config);
  }
}

TEST_F(ConfigFile, ReadsFilesOfEarlierReleasesAndNormalisesPathTexts) {
  struct Case {
    const char* name;
    std::string text;
    OnboardingConfig expected;
  };
  // The display name is taken from display_name, then from git_user_email, then from the fixed
  // text "Unknown", and an empty or null value counts as missing at each step. Paths are tidied as
  // text only: "/srv/repos/../lorebank/" becomes "/srv/lorebank" without looking at the disk, and
  // "~" and "$HOME" stay as written.
  const Case cases[] = {
      {"the e-mail stands in for a missing display name",
       R"({"claude_binary": "/c", "vault_root": "/v", "git_user_email": "ana@example.com"})",
       {"/c", "/v", "ana@example.com", std::nullopt, std::nullopt}},
      {"an empty display name falls back to the e-mail",
       R"({"claude_binary": "/c", "vault_root": "/v", "display_name": "",)"
       R"( "git_user_email": "ana@example.com"})",
       {"/c", "/v", "ana@example.com", std::nullopt, std::nullopt}},
      {"neither name nor e-mail",
       R"({"claude_binary": "/c", "vault_root": "/v", "git_user_email": ""})",
       {"/c", "/v", "Unknown", std::nullopt, std::nullopt}},
      {"empty or null optional members read as none",
       R"({"claude_binary": "/c", "vault_root": "/v", "display_name": null,)"
       R"( "model": "", "knowledge_repo": null})",
       {"/c", "/v", "Unknown", std::nullopt, std::nullopt}},
      {"unknown members are ignored",
       R"({"theme": "dark", "claude_binary": "/c", "vault_root": "/v",)"
       R"( "display_name": "Ana", "model": "opus"})",
       {"/c", "/v", "Ana", "opus", std::nullopt}},
      {"paths are normalised lexically, never expanded",
       R"({"claude_binary": "~/bin//claude", "vault_root": "$HOME/vaults/./orvik-vault/",
           "knowledge_repo": "/srv/repos/../lorebank/"})",
       {"~/bin/claude", "$HOME/vaults/orvik-vault", "Unknown", std::nullopt, "/srv/lorebank"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = root() / "config.json";
    write_file(file, c.text);
    EXPECT_EQ(read_config(file), c.expected);
  }
}

TEST_F(ConfigFile, RewritingALegacyFileKeepsTheNameAndDropsTheEmailMember) {
  const fs::path file = root() / "config.json";
  write_file(file,
             R"({"claude_binary": "/c", "vault_root": "/v", "git_user_email": "ana@example.com"})");
  // Reads and writes the same file. The fallback name has moved into display_name by the time it
  // is written, so dropping the e-mail member loses nothing.
  write_config(read_config(file).value(), file);
  EXPECT_EQ(read_file(file), config_text("  \"claude_binary\": \"/c\",\n"
                                         "  \"vault_root\": \"/v\",\n"
                                         "  \"display_name\": \"ana@example.com\""));
}

// A missing file and a folder of that name both read as no configuration and not as an error.
// Reading must not create the parent folder as a side effect.
TEST_F(ConfigFile, NoRegularFileReadsAsNoneAndCreatesNothing) {
  fs::create_directory(root() / "a-folder");
  EXPECT_EQ(read_config(root() / "missing" / "config.json"), std::nullopt);
  EXPECT_EQ(read_config(root() / "a-folder"), std::nullopt);
  EXPECT_FALSE(fs::exists(root() / "missing"));
}

TEST_F(ConfigFile, MalformedFilesAreRejectedNamingTheFile) {
  struct Case {
    std::string text;
    std::string message_start;  // after "Configuration file '<path>'"
  };
  // The rows go from the outer form to the members: encoding, JSON syntax, the top-level type,
  // required members, then member types. The last text also lacks vault_root, but the message
  // speaks of its encoding, so the bytes are checked before the members.
  const Case cases[] = {
      {"claude_binary = /c",
       " is not valid JSON: [json.exception.parse_error.101] parse error at line 1"},
      {R"(["/c", "/v"])", " must hold a JSON object, not array"},
      {R"({"claude_binary": "/c"})", " lacks the member 'vault_root'"},
      {R"({"vault_root": "/v"})", " lacks the member 'claude_binary'"},
      {R"({"claude_binary": 42, "vault_root": "/v"})",
       ": member 'claude_binary' must be a string, not number"},
      {R"({"claude_binary": "/c", "vault_root": "/v", "model": ["opus"]})",
       ": member 'model' must be a string, not array"},
      {"{\"claude_binary\": \"caf\xe9\"}", " is not UTF-8: 'utf-8' codec can't decode byte 0xe9"},
  };
  const fs::path file = root() / "config.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(file, c.text);
    const std::string expected = "Configuration file '" + file.string() + "'" + c.message_start;
    const std::string message = error_message<InvalidInputError>([&] { read_config(file); });
    // Compares only as much of the message as the case gives, since the JSON parser and the
    // decoder add details of their own after it.
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
  }
}

class KnowledgeRepo : public orvik::testing::TempDirTest {
 protected:
  // Writing the anchor file is all it takes to make a valid repository. Returning the folder lets
  // a test create and name one in a single statement.
  static fs::path make_repo(const fs::path& folder) {
    write_file(folder / KNOWLEDGE_REPO_ANCHOR, "# Prompts\n");
    return folder;
  }

  // A checkout that lost its anchor, like a half-synced copy.
  fs::path make_stale_folder() const {
    fs::create_directories(root() / "stale" / "claude-ai");
    return root() / "stale";
  }

 private:
  // Unsets the variable before each test body runs, so a value in the developer's own environment
  // cannot decide the result. A guard inside a test ends first and returns the variable to unset,
  // then this one restores the original value.
  ScopedEnv cleared_{KNOWLEDGE_REPO_ENV, std::nullopt};
};

TEST_F(KnowledgeRepo, OnlyARegularAnchorFileMakesARepositoryLinksFollowed) {
  const fs::path real = make_repo(root() / "real");
  // Puts a folder where the anchor file belongs, which shows that the name existing is not enough.
  fs::create_directories(root() / "folder-anchor" / KNOWLEDGE_REPO_ANCHOR);
  fs::create_directories(root() / "linked" / "claude-ai");
  fs::create_symlink(real / KNOWLEDGE_REPO_ANCHOR, root() / "linked" / KNOWLEDGE_REPO_ANCHOR);
  fs::create_directories(root() / "dangling" / "claude-ai");
  // The target is never created, so the link itself exists but leads to no file.
  fs::create_symlink(root() / "gone.md", root() / "dangling" / KNOWLEDGE_REPO_ANCHOR);

  const struct {
    const char* folder;
    bool expected;
  } cases[] = {{"real", true},
               {"linked", true},
               {"folder-anchor", false},
               {"dangling", false},
               {"missing", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(is_knowledge_repo(root() / c.folder), c.expected);
  }
}

// The variable is tried first, then the override, then the sub-path in the vault. A candidate
// without an anchor is skipped without an error, even when it was given explicitly.
TEST_F(KnowledgeRepo, FirstValidCandidateWinsAndInvalidOnesAreSkipped) {
  const fs::path from_env = make_repo(root() / "env-repo");
  const fs::path from_override = make_repo(root() / "override-repo");
  const fs::path vault = root() / "vault";
  const fs::path in_vault = make_repo(vault / KNOWLEDGE_REPO_VAULT_SUBPATH);
  const fs::path stale = make_stale_folder();

  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::optional<fs::path> override_folder;
    std::optional<fs::path> vault_root;
    fs::path expected;
  };
  // The stale folder exists but lacks the anchor, so those rows test validity and not mere
  // existence. In the last row the path goes through the vault folder and back up with "..", and
  // the result must be the plain path of the override.
  const Case cases[] = {
      {"the variable comes first", from_env.string(), from_override, vault, from_env},
      {"an invalid variable falls through to the override", stale.string(), from_override, vault,
       from_override},
      {"an invalid override falls through to the vault", stale.string(), stale, vault, in_vault},
      {"an empty variable counts as unset", "", std::nullopt, vault, in_vault},
      {"the result comes back resolved", std::nullopt, vault / ".." / "override-repo", std::nullopt,
       from_override},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one round of the loop, so each case starts from an unset variable.
    ScopedEnv env(KNOWLEDGE_REPO_ENV, c.env);
    EXPECT_EQ(discover_knowledge_repo(c.vault_root, c.override_folder), c.expected);
  }
}

TEST_F(KnowledgeRepo, LinkedVaultSubPathResolvesToTheLinkTarget) {
  const fs::path clone = make_repo(root() / "clones" / "lorebank");
  const fs::path vault = root() / "vault";
  const fs::path link = vault / KNOWLEDGE_REPO_VAULT_SUBPATH;
  fs::create_directories(link.parent_path());
  fs::create_symlink(clone, link);
  // Expects the clone's own path, not the link's path within the vault, so callers get a location
  // that no longer depends on the link.
  EXPECT_EQ(discover_knowledge_repo(vault), clone);
}

TEST_F(KnowledgeRepo, NoValidCandidateTellsWhereToPutOrPointToAClone) {
  const fs::path vault = root() / "vault";
  fs::create_directories(vault);
  // The variable and the override both name the stale folder and the vault has no clone, so every
  // candidate is tried and fails.
  ScopedEnv env(KNOWLEDGE_REPO_ENV, make_stale_folder().string());
  const std::string advice =
      ", set the `knowledge_repo` key in config.json, or set WORKFLOW_OPERATOR_KNOWLEDGE_REPO to "
      "the "
      "repo path.";

  // With a vault given, the message spells out the full path where a clone would be looked for.
  // Without one it can only describe the place in words, and the advice after it is the same.
  const struct {
    std::optional<fs::path> vault_root;
    std::string message;
  } cases[] = {
      {vault, "Could not locate lorebank. Expected a clone at " + vault.string() +
                  "/_system/repos/lorebank" + advice},
      {std::nullopt,
       "Could not locate lorebank. Expected a clone at your vault's _system/repos/lorebank" +
           advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(error_message<NotFoundError>(
                  [&] { discover_knowledge_repo(c.vault_root, make_stale_folder()); }),
              c.message);
  }
}

}  // namespace
