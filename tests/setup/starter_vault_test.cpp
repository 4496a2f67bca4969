/*
 * Creates starter vaults and holds them to the same checks that a user's own vault has to pass,
 * then loads the published workflow and follows its stages. Git is real in the main test and
 * replaced by a failing lookup in another, which shows that it is optional. The last test covers
 * the folders that are refused and verifies afterwards that nothing in them changed.
 */
#include "setup/starter_vault.h"

#include <gtest/gtest.h>

#include "agent/child_process.h"
#include "agent/program_runner.h"
#include "core/errors.h"
#include "project/project_workflow.h"
#include "setup/onboarding.h"
#include "support/temp_dir.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_resolver.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::setup;
using orvik::testing::read_file;
using orvik::testing::write_file;

// The real child runner with git found on the machine's search path.
ProgramAccess real_git() {
  // The host must have git installed, because the main test expects a real .git folder.
  return {orvik::agent::run_program, orvik::agent::find_executable_on_path};
}

class StarterVaultTest : public orvik::testing::TempDirTest {};

TEST_F(StarterVaultTest,
       AnEmptyOrNewFolderBecomesAVaultWhoseChecksPassAndWhoseWorkflowIsPublished) {
  struct Case {
    const char* name;
    fs::path folder;
    bool make_it_first;
  };
  // The parent of the second folder does not exist either, so creation has to make more than one
  // level.
  const Case cases[] = {{"empty folder", root() / "empty", true},
                        {"new folder", root() / "new" / "vault", false}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.make_it_first) fs::create_directories(test.folder);
    const StarterVault vault = create_starter_vault(test.folder, real_git());

    EXPECT_EQ(vault.workflow_ref, "translation-job@v1");
    EXPECT_TRUE(check_vault_root(test.folder).ok);
    EXPECT_TRUE(check_knowledge_repo(test.folder, std::nullopt, Platform::Linux).ok)
        << check_knowledge_repo(test.folder, std::nullopt, Platform::Linux).error.value_or("");
    // Discovery returns the path with links resolved, so the expected side is made canonical
    // before comparing.
    EXPECT_EQ(discover_knowledge_repo(test.folder), fs::canonical(vault.knowledge_repo));
    // Every reference file a run lists is there for the agent to read.
    for (const auto& file : orvik::project::reference_files()) {
      EXPECT_TRUE(fs::is_regular_file(vault.knowledge_repo / file)) << file;
    }
    EXPECT_TRUE(vault.git_repository);
    EXPECT_TRUE(fs::is_directory(vault.knowledge_repo / ".git"));

    const fs::path workflow_dir = orvik::workflow::workflow_folder(test.folder, "translation-job");
    EXPECT_EQ(orvik::workflow::list_versions(workflow_dir), std::vector<std::string>{"v1"});
    const auto published = orvik::workflow::load_ref(vault.workflow_ref, test.folder);
    // Has to stop the test when the count is wrong: the lines below call back() and index the
    // stages, which is undefined on an empty list.
    ASSERT_EQ(published.stages.size(), 3u);
    EXPECT_EQ(published.stages.back().gate, true);
    EXPECT_EQ(published.stages.back().artifact_outputs, std::vector<std::string>{"qa-review.md"});
    // Each stage reads what the one before it wrote.
    for (std::size_t i = 1; i < published.stages.size(); ++i) {
      // The index starts at 1 because the first stage has no predecessor, so three stages give two
      // comparisons. Only the first input and first output are compared.
      EXPECT_EQ(published.stages[i].artifact_inputs.front(),
                published.stages[i - 1].artifact_outputs.front());
    }
  }
}

TEST_F(StarterVaultTest, WithoutGitTheVaultIsMadeAndTheRepositoryIsAPlainFolder) {
  // The runner stays real and only the lookup changes, so git is missing by name. Spelling out the
  // empty optional gives the lambda the return type that the lookup needs.
  const ProgramAccess no_git{orvik::agent::run_program,
                             [](const std::string&) { return std::optional<fs::path>(); }};
  const StarterVault vault = create_starter_vault(root() / "vault", no_git);
  EXPECT_FALSE(vault.git_repository);
  EXPECT_FALSE(fs::exists(vault.knowledge_repo / ".git"));
  // The folder still counts as a knowledge repository, as that does not depend on git.
  EXPECT_TRUE(is_knowledge_repo(vault.knowledge_repo));
}

TEST_F(StarterVaultTest, IsRefusedWhereItWouldMixWithOtherFilesAndTouchesNothing) {
  write_file(root() / "used" / "notes.md", "my notes");
  // The folder holds nothing but a dot entry, which must count as content too.
  write_file(root() / "hidden" / ".obsidian" / "app.json", "{}");
  write_file(root() / "a-file", "text");
  struct Case {
    const char* name;
    fs::path folder;
    const char* says;
  };
  const Case cases[] = {
      {"a folder with files", root() / "used", "already holds files"},
      {"a folder with hidden files only", root() / "hidden", "already holds files"},
      {"a file", root() / "a-file", "is a file, not a folder"},
      {"a relative path", fs::path("relative") / "vault", "needs a full folder path"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    try {
      create_starter_vault(test.folder, real_git());
      // Reached only when no exception was thrown. An exception of another type is not caught here
      // and fails the test through GoogleTest.
      ADD_FAILURE() << "no error";
    } catch (const orvik::core::InvalidInputError& refused) {
      EXPECT_NE(std::string(refused.what()).find(test.says), std::string::npos) << refused.what();
    }
  }
  // Checked after all the refusals: existing contents are intact and none of the vault's folders
  // were started.
  EXPECT_EQ(read_file(root() / "used" / "notes.md"), "my notes");
  EXPECT_FALSE(fs::exists(root() / "used" / "projects"));
  EXPECT_FALSE(fs::exists(root() / "hidden" / "workflows"));
  EXPECT_EQ(read_file(root() / "a-file"), "text");
  // A relative path would be created under the working directory, outside the temporary root, so
  // that place is checked as well.
  EXPECT_FALSE(fs::exists("relative"));
}

}  // namespace
