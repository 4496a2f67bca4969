/*
 * Checks how the builder's settings are read, merged with the environment and written back. The
 * fixture points HOME into the temporary folder and clears the shared-folder variable, so the
 * machine's own settings cannot leak in. Tests write a raw file or call save_config, then compare
 * what load_config returns or throws. Each looped case removes the file first, because a case
 * without a file would otherwise load the previous one.
 */
#include "builder/config.h"

#include <gtest/gtest.h>

#include "support/caught_error.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvik::builder::BuilderConfig;
using orvik::builder::ConfigError;
using orvik::builder::load_config;
using orvik::builder::save_config;
using orvik::testing::error_message;
using orvik::testing::read_file;
using orvik::testing::ScopedEnvironment;
using orvik::testing::write_file;

class BuilderConfigTest : public orvik::testing::TempDirTest {
 protected:
  fs::path home() const { return root() / "home"; }
  fs::path config_file() const { return root() / "config" / "config.json"; }

  // Members are initialised after the base class, which lets these initialisers call root(). Both
  // variables are in place before a test body runs.
  ScopedEnvironment home_variable{"HOME", (root() / "home").string()};
  ScopedEnvironment shared_folder_variable{"WORKFLOW_BUILDER_SHARED_FOLDER", std::nullopt};
};

TEST_F(BuilderConfigTest, TheSettingsComeFromTheFileWithTheVariableWinningForTheSharedFolder) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    std::optional<std::string> variable;
    BuilderConfig expected;
  };
  // A path from the file is returned as stored, so "~/vault" keeps its tilde, while "~/team" from
  // the variable becomes <home>/team. The variable replaces the shared folder alone; the
  // repository still comes from the file.
  const Case cases[] = {
      {"file only", R"({"shared_folder": "/vault", "knowledge_repo": "/repo"})", std::nullopt,
       {"/vault", fs::path("/repo")}},
      {"paths in the file stay as stored", R"({"shared_folder": "~/vault"})", std::nullopt,
       {"~/vault", std::nullopt}},
      {"other members ignored, null repository", R"({"shared_folder": "/v", "knowledge_repo": null, "x": 1})",
       std::nullopt, {"/v", std::nullopt}},
      {"the variable wins, the repository still from the file",
       R"({"shared_folder": "/vault", "knowledge_repo": "/repo"})", "/elsewhere",
       {"/elsewhere", fs::path("/repo")}},
      {"the variable's ~ is expanded", nullptr, "~/team", {(root() / "home" / "team").string(), std::nullopt}},
      {"an empty variable is no variable", R"({"shared_folder": "/vault"})", "", {"/vault", std::nullopt}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(config_file());
    if (test.file != nullptr) write_file(config_file(), test.file);
    // Covers the fixture's setting for this pass of the loop only, and goes out of scope before
    // the next case.
    ScopedEnvironment variable("WORKFLOW_BUILDER_SHARED_FOLDER", test.variable);
    EXPECT_EQ(load_config(config_file()), test.expected);
  }
}

TEST_F(BuilderConfigTest, UnusableSettingsRaiseAConfigErrorThatSaysWhatToDo) {
  const std::string not_configured = "No shared folder configured. Run the setup wizard, set "
                                     "$WORKFLOW_BUILDER_SHARED_FOLDER, or write " +
                                     config_file().string() + ".";
  const std::string unparsable = "Could not parse " + config_file().string() + ": ";
  struct Case {
    const char* name;
    const char* file;
    std::string message_start;
  };
  // JSON that parses but holds no shared folder, even an array or a number, counts as not
  // configured. Broken JSON, invalid UTF-8 and a path of the wrong type count as a file that could
  // not be parsed.
  const Case cases[] = {
      {"no file", nullptr, not_configured},
      {"an array", "[]", not_configured},
      {"a number", "42", not_configured},
      {"an empty shared folder", R"({"shared_folder": ""})", not_configured},
      {"a null shared folder", R"({"shared_folder": null})", not_configured},
      {"not JSON", R"({"shared_folder": )", unparsable},
      {"not UTF-8", "{\"shared_folder\": \"\xff\"}", unparsable},
      {"a number for a path", R"({"shared_folder": 7})", unparsable},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(config_file());
    if (test.file != nullptr) write_file(config_file(), test.file);
    const std::string message = error_message<ConfigError>([&] { load_config(config_file()); });
    // Only the start is compared, since the parser's own detail follows the colon in the second
    // message.
    EXPECT_EQ(message.substr(0, test.message_start.size()), test.message_start) << message;
  }
}

TEST_F(BuilderConfigTest, SavingWritesIndentedMembersInOrderAndMendsADamagedFile) {
  // Saving must not depend on being able to read the old file, or a damaged one could not be
  // repaired from the builder.
  write_file(config_file(), "{ damaged");
  save_config({"/vault", fs::path("/repo")}, config_file());
  EXPECT_EQ(read_file(config_file()),
            "{\n  \"shared_folder\": \"/vault\",\n  \"knowledge_repo\": \"/repo\"\n}\n");
  EXPECT_EQ(load_config(config_file()), (BuilderConfig{"/vault", fs::path("/repo")}));

  // The repository saved just before must disappear: a save replaces the whole file, and an absent
  // value leaves its key out instead of writing null.
  save_config({"/vault", std::nullopt}, config_file());
  EXPECT_EQ(read_file(config_file()), "{\n  \"shared_folder\": \"/vault\"\n}\n");
  EXPECT_EQ(load_config(config_file()), (BuilderConfig{"/vault", std::nullopt}));
}

TEST_F(BuilderConfigTest, SavingCreatesTheFoldersOfTheFile) {
  // Neither "a" nor "b" exists yet, so the save has to create both levels.
  const fs::path nested = root() / "a" / "b" / "config.json";
  save_config({"/vault", std::nullopt}, nested);
  EXPECT_EQ(load_config(nested).shared_folder, "/vault");
}

TEST_F(BuilderConfigTest, OnlyALeadingTildeOfItsOwnIsTheHomeFolder) {
  struct Case {
    const char* path;
    std::string expected;
  };
  // The tilde counts only as the whole path or directly before a slash at the start.
  // "~other/vault" names another user's home in a shell, but is left unchanged here.
  const Case cases[] = {
      {"~", home().string()},
      {"~/vault", (home() / "vault").string()},
      {"/data/~/vault", "/data/~/vault"},
      {"~other/vault", "~other/vault"},
      {"vault", "vault"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    EXPECT_EQ(orvik::builder::expand_home(test.path), test.expected);
  }
}

}  // namespace
