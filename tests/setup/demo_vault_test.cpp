/*
 * Checks where the demo vault is placed and what prepare_demo leaves on disk when it creates,
 * reuses, restarts or fails to create one. Each test works in its own temporary folder and calls
 * prepare_demo one or more times on the same path. The results are read back through the ordinary
 * configuration, project and setup check functions, so the demo has to pass as a normal vault.
 */
#include "setup/demo_vault.h"

#include <gtest/gtest.h>

#include "project/project_model.h"
#include "setup/onboarding.h"
#include "setup/setup_checks.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::setup;
using orvik::testing::read_file;
using orvik::testing::write_file;

TEST(DemoFolderTest, FollowsXdgDataHomeAndFallsBackToTheHomesDataFolder) {
  struct Case {
    const char* xdg_data_home;
    fs::path expected;
  };
  const Case cases[] = {
      {nullptr, "/home/ana/.local/share/orvik-workflow/demo"},
      {"", "/home/ana/.local/share/orvik-workflow/demo"},
      {"/data/ana", "/data/ana/orvik-workflow/demo"},
  };
  for (const auto& test : cases) {
    // A null pointer cannot be streamed as text, so the unset case gets a label of its own.
    SCOPED_TRACE(test.xdg_data_home ? test.xdg_data_home : "(unset)");
    EXPECT_EQ(demo_folder(test.xdg_data_home, "/home/ana"), test.expected);
  }
}

class DemoVaultTest : public orvik::testing::TempDirTest {
 protected:
  // Neither this folder nor its parents exist at first, so prepare_demo has to create the whole
  // path.
  fs::path folder() const { return root() / "share" / "orvik-workflow" / "demo"; }
  // No file is created at this path. The tests only compare it with what the configuration
  // records.
  fs::path agent() const { return root() / "bin" / "orvik-demo-agent"; }
  fs::path project(const std::string& slug) const { return folder() / "vault" / "projects" / slug; }
};

TEST_F(DemoVaultTest, IsAVaultWithItsOwnConfigurationAndTwoProjectsAtDifferentStages) {
  const DemoVault demo = prepare_demo(folder(), agent());
  EXPECT_TRUE(demo.created);
  EXPECT_EQ(demo.config_file, folder() / "config.json");

  const auto config = read_config(demo.config_file);
  // Stops the test here if no configuration was read, because the next lines dereference it.
  ASSERT_TRUE(config);
  EXPECT_EQ(config->claude_binary, agent());
  EXPECT_EQ(config->vault_root, demo.vault_root);
  EXPECT_EQ(config->knowledge_repo, std::nullopt);
  EXPECT_TRUE(check_vault_root(demo.vault_root).ok);
  EXPECT_TRUE(check_knowledge_repo(demo.vault_root, std::nullopt, Platform::Linux).ok);

  const auto projects = orvik::project::list_projects(demo.vault_root);
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_NE(projects[0].phase, projects[1].phase);
  for (const auto& meta : projects) {
    SCOPED_TRACE(meta.slug);
    EXPECT_EQ(meta.workflow_ref, "translation-job@v1");
    EXPECT_TRUE(fs::is_regular_file(project(meta.slug) / "source.md"));
    // The first stage's inputs are filled, so a run's prompt reads well.
    EXPECT_FALSE(meta.stage_inputs.empty());
  }
  // The project past its brief has the brief that was approved.
  EXPECT_TRUE(fs::is_regular_file(project("lindqvist-aftercare-leaflet") / "brief.md"));
  // Nothing of the making is left beside it.
  for (const auto& entry : fs::directory_iterator(folder().parent_path())) {
    EXPECT_EQ(entry.path(), folder());
  }
}

// The edited brief.md shows which path was taken: a plain second call keeps it, while starting
// afresh drops it, since this project has no brief in a new demo.
TEST_F(DemoVaultTest, IsReusedAsItWasLeftUnlessStartedAfresh) {
  prepare_demo(folder(), agent());
  write_file(project("nordlys-trail-jacket") / "brief.md", "my own brief");

  const DemoVault again = prepare_demo(folder(), agent());
  EXPECT_FALSE(again.created);
  EXPECT_EQ(read_file(project("nordlys-trail-jacket") / "brief.md"), "my own brief");

  const DemoVault fresh = prepare_demo(folder(), agent(), DemoStart::afresh);
  EXPECT_TRUE(fresh.created);
  EXPECT_FALSE(fs::exists(project("nordlys-trail-jacket") / "brief.md"));
  EXPECT_EQ(orvik::project::list_projects(fresh.vault_root).size(), 2u);
  for (const auto& entry : fs::directory_iterator(folder().parent_path())) {
    EXPECT_EQ(entry.path(), folder());
  }
}

TEST_F(DemoVaultTest, AKeptDemoFollowsTheDemoAgentWhereverTheOperatorNowIs) {
  prepare_demo(folder(), agent());
  const fs::path moved = root() / "usr" / "bin" / "orvik-demo-agent";
  prepare_demo(folder(), moved);
  EXPECT_EQ(read_config(folder() / "config.json")->claude_binary, moved);
}

// The presence of config.json marks a demo as complete. Without it the folder counts as unfinished
// and is replaced, including whatever it held.
TEST_F(DemoVaultTest, AFolderLeftWithoutAConfigurationIsReplacedByAWholeDemo) {
  write_file(folder() / "vault" / "half.md", "left by an interrupted start");
  const DemoVault demo = prepare_demo(folder(), agent());
  EXPECT_TRUE(demo.created);
  EXPECT_FALSE(fs::exists(folder() / "vault" / "half.md"));
  EXPECT_TRUE(read_config(demo.config_file));
}

TEST_F(DemoVaultTest, AFolderThatCannotBeWrittenIsNamedInTheError) {
  // A regular file in place of a parent folder makes creating anything below it fail.
  write_file(root() / "share", "a file where the data folder should be");
  try {
    prepare_demo(folder(), agent());
    ADD_FAILURE() << "no error";
  } catch (const DemoSetupError& failure) {
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix and leaves the system's own reason open.
    EXPECT_EQ(std::string(failure.what())
                  .rfind("Cannot set up the demo in " + folder().string() + ": ", 0),
              0u)
        << failure.what();
  }
}

}  // namespace
