/*
 * Checks the setup wizard's two halves: the status report on the shared folder and the knowledge
 * repository, and the saving of the user's answers. The fixture keeps home, vault and settings
 * file under one temporary folder and clears the variables that could steer the checks. Status
 * tests write the settings file, sometimes add folders, and read the report again, so the order in
 * which folders appear decides what each step proves. Saving is checked on the exact text of the
 * file.
 */
#include "builder/onboarding.h"

#include <gtest/gtest.h>

#include "builder/config.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvik::builder::save_setup;
using orvik::builder::setup_status;
using orvik::core::Json;
using orvik::testing::read_file;
using orvik::testing::ScopedEnvironment;
using orvik::testing::write_file;

// Expected when no shared folder is given at all; the text below it is for a folder that is named
// but does not exist.
constexpr const char* kNotSetHint =
    "Enter the folder your team shares workflows through (your orvik-vault clone). Workflows land in "
    "<folder>/workflows/.";
constexpr const char* kMissingHint =
    "Point this at an existing folder. The builder creates the workflows/ subfolder itself on first save.";

class BuilderSetupTest : public orvik::testing::TempDirTest {
 protected:
  fs::path home() const { return root() / "home"; }
  fs::path vault() const { return root() / "vault"; }
  fs::path config_file() const { return home() / ".config" / "workflow-builder" / "config.json"; }

  // A knowledge repository that the checks accept.
  static void make_repository(const fs::path& folder) {
    // These two files are what the tests rely on for a folder to pass as a knowledge repository;
    // an empty folder would not show that.
    write_file(folder / "claude-ai" / "prompts.md", "# Prompts\n");
    write_file(folder / "skills" / "setup-claude" / "SKILL.md", "skill\n");
  }

  // HOME already points here through the member below; this makes the folder itself exist.
  void SetUp() override { fs::create_directories(home()); }

  ScopedEnvironment home_variable{"HOME", (root() / "home").string()};
  ScopedEnvironment shared_folder_variable{"WORKFLOW_BUILDER_SHARED_FOLDER", std::nullopt};
  // Cleared so that a repository set on the developer's machine cannot change the result of the
  // knowledge check.
  ScopedEnvironment knowledge_variable{"WORKFLOW_OPERATOR_KNOWLEDGE_REPO", std::nullopt};
};

TEST_F(BuilderSetupTest, TheStatusAnswersEveryMemberInOrderWithoutAnyConfiguration) {
  const Json status = setup_status(config_file());
  const Json expected_shared = {{"name", "shared folder"},
                                {"ok", false},
                                {"resolved_value", nullptr},
                                {"error", "Shared folder not set"},
                                {"recovery_hint", kNotSetHint}};
  // Comparing the dumped text makes the order of members count. The knowledge check is copied from
  // the status itself, so this comparison fixes only its place; its name and result are tested
  // separately below.
  EXPECT_EQ(status.dump(),
            Json({{"configured", false},
                  {"shared_folder_env", false},
                  {"saved", nullptr},
                  {"checks", {{"shared_folder", expected_shared}, {"knowledge_repo", status["checks"]["knowledge_repo"]}}}})
                .dump());
  EXPECT_EQ(status["checks"]["knowledge_repo"]["name"], "knowledge repo");
  EXPECT_EQ(status["checks"]["knowledge_repo"]["ok"], false);
}

TEST_F(BuilderSetupTest, TheSharedFolderCheckFollowsTheSavedFileOrTheVariable) {
  fs::create_directories(vault());
  // Both folders exist for the cases that should pass, while "gone" is never created.
  fs::create_directories(home() / "team");
  const std::string gone = (root() / "gone").string();
  struct Case {
    const char* name;
    const char* file;  // nullptr: none
    std::optional<std::string> variable;
    bool configured;
    Json saved;
    Json resolved;
    Json error;
  };
  // The cases keep bare pointers into these two strings, so they must stay named variables that
  // outlive the table.
  const std::string vault_json = R"({"shared_folder": ")" + vault().string() + R"("})";
  const std::string gone_json = R"({"shared_folder": ")" + gone + R"("})";
  // "saved" repeats the file as written and "resolved" is the path in effect. With "~/team" in the
  // variable and the missing folder in the file, saved still shows the missing folder, while
  // resolved is <home>/team and the check passes.
  const Case cases[] = {
      {"saved and existing", vault_json.c_str(), std::nullopt, true,
       {{"shared_folder", vault().string()}, {"knowledge_repo", nullptr}}, vault().string(), nullptr},
      {"saved but deleted since", gone_json.c_str(), std::nullopt, false,
       {{"shared_folder", gone}, {"knowledge_repo", nullptr}}, gone, gone + " does not exist"},
      {"saved with ~", R"({"shared_folder": "~/team"})", std::nullopt, true,
       {{"shared_folder", "~/team"}, {"knowledge_repo", nullptr}}, (home() / "team").string(), nullptr},
      {"the variable wins over the file", gone_json.c_str(), "~/team", true,
       {{"shared_folder", gone}, {"knowledge_repo", nullptr}}, (home() / "team").string(), nullptr},
      {"an array reads as nothing saved", "[]", std::nullopt, false, nullptr, nullptr,
       "Shared folder not set"},
      {"invalid JSON reads as nothing saved", "{\"shared_folder\": ", std::nullopt, false, nullptr,
       nullptr, "Shared folder not set"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(config_file());
    if (test.file != nullptr) write_file(config_file(), test.file);
    ScopedEnvironment variable("WORKFLOW_BUILDER_SHARED_FOLDER", test.variable);
    const Json status = setup_status(config_file());
    EXPECT_EQ(status["configured"], test.configured);
    // Tells whether the variable is in effect, whatever the file holds.
    EXPECT_EQ(status["shared_folder_env"], test.variable.has_value());
    EXPECT_EQ(status["saved"], test.saved);
    const Json& check = status["checks"]["shared_folder"];
    EXPECT_EQ(check["ok"], test.configured);
    EXPECT_EQ(check["resolved_value"], test.resolved);
    EXPECT_EQ(check["error"], test.error);
    // A resolved path together with a failed check means that a folder was named but is missing.
    // With nothing saved the resolved value is null, and this hint does not apply.
    if (!test.configured && test.resolved.is_string()) {
      EXPECT_EQ(check["recovery_hint"], kMissingHint);
    }
  }
}

TEST_F(BuilderSetupTest, TheKnowledgeCheckUsesTheSavedCloneOrTheVaultsAndSuggestsALikelyOne) {
  fs::create_directories(vault());
  const fs::path saved_clone = root() / "saved-lorebank";
  // Lies in a place under the home folder where the check looks by itself; no setting names it.
  const fs::path likely_clone = home() / "code" / "lorebank";
  make_repository(likely_clone);

  // Nothing saved: the failing check carries the likely clone; configured is
  // not affected.
  write_file(config_file(), R"({"shared_folder": ")" + vault().string() + R"("})");
  // The report is a temporary, so the check is copied out of it instead of being held by
  // reference.
  Json check = setup_status(config_file())["checks"]["knowledge_repo"];
  EXPECT_EQ(check["ok"], false);
  // The likely clone is offered as a value although the check fails: a suggestion is not taken as
  // the user's choice.
  EXPECT_EQ(check["resolved_value"], likely_clone.string());
  EXPECT_TRUE(check["error"].is_string());

  // The vault's conventional place passes once the shared folder does.
  make_repository(vault() / "_system" / "repos" / "lorebank");
  // The likely clone still exists, so passing with the vault's path shows that the vault's place
  // comes before the suggestion.
  check = setup_status(config_file())["checks"]["knowledge_repo"];
  EXPECT_EQ(check["ok"], true);
  // A passing check reports the canonical path, with symbolic links resolved, so the expected
  // value has to be resolved too.
  EXPECT_EQ(check["resolved_value"], fs::canonical(vault() / "_system" / "repos" / "lorebank").string());

  // A saved clone is the one checked.
  make_repository(saved_clone);
  // All three repositories now exist, and the saved one must win over the vault's and the
  // suggested one.
  write_file(config_file(), R"({"shared_folder": ")" + vault().string() + R"(", "knowledge_repo": ")" +
                                saved_clone.string() + R"("})");
  check = setup_status(config_file())["checks"]["knowledge_repo"];
  EXPECT_EQ(check["ok"], true);
  EXPECT_EQ(check["resolved_value"], fs::canonical(saved_clone).string());
}

TEST_F(BuilderSetupTest, SavingStoresExpandedNormalPathsAndLeavesOutAnEmptyRepository) {
  // The first save has to replace content that cannot be parsed.
  write_file(config_file(), "not json at all");
  struct Case {
    const char* name;
    std::string shared_folder;
    std::optional<std::string> knowledge_repo;
    std::string expected_file;
  };
  const std::string home_text = home().string();
  // "/data//vault/" loses its doubled and trailing slashes, and "~/code/./lorebank" becomes
  // <home>/code/lorebank. An empty repository is stored like an absent one, with no key. The test
  // creates none of these folders, so saving does not ask for them to exist.
  const Case cases[] = {
      {"no repository", "/data//vault/", std::nullopt, "{\n  \"shared_folder\": \"/data/vault\"\n}\n"},
      {"an empty repository", "/data/vault", "", "{\n  \"shared_folder\": \"/data/vault\"\n}\n"},
      {"both with ~", "~/vault", "~/code/./lorebank",
       "{\n  \"shared_folder\": \"" + home_text + "/vault\",\n  \"knowledge_repo\": \"" + home_text +
           "/code/lorebank\"\n}\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    save_setup(test.shared_folder, test.knowledge_repo, config_file());
    // The file is not removed between cases, so an exact match also shows that each save replaces
    // the whole content.
    EXPECT_EQ(read_file(config_file()), test.expected_file);
  }
}

}  // namespace
