/*
 * Checks how a playbook, whose stages point to headings in a prompts file, becomes a workflow
 * folder in a vault. The tests go from the id made of the name, through conversion in memory, to
 * the written folder, and compare the loaded stages with the converted ones. Ingesting is all or
 * nothing: an existing folder, a prompt that cannot be resolved or a rival thread must leave
 * nothing half-written.
 */
#include "workflow/playbook_ingest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/errors.h"
#include "core/front_matter.h"
#include "support/caught_error.h"
#include "support/temp_dir.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::workflow;
using namespace orvik::workflow::detail;
using orvik::testing::caught;
using orvik::testing::read_file;
using orvik::testing::write_file;

// Client_Brief loses the prefix, is lowered and gets a hyphen for the underscore. In 2024-review
// the rest would start with a digit, which an id may not, so the prefix stays. A run of other
// characters gives one hyphen, as in review-qa, but a hyphen followed by an underscore gives two,
// as in x--y. A name with nothing usable becomes playbook.
TEST(PlaybookWorkflowId, DropsThePrefixAndKeepsAValidId) {
  const std::pair<const char*, const char*> cases[] = {
      {"playbook-client-brief", "client-brief"},
      {"playbook-Client_Brief", "client-brief"},
      {"playbook-2024-review", "playbook-2024-review"},
      {"Review & QA", "review-qa"},
      {"!!!", "playbook"},
      {"playbook-", "playbook"},
      {"x-_y", "x--y"},
      {"caf\xc3\xa9 notes", "caf-notes"},
  };
  for (const auto& [name, id] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(_playbook_to_workflow_id(name), id);
    // The fallbacks must pass the id rule as well, or the folder could not be saved.
    EXPECT_TRUE(matches_workflow_id(_playbook_to_workflow_id(name)));
  }
}

class Ingest : public orvik::testing::TempDirTest {
 protected:
  fs::path repo() const { return root() / "lorebank"; }
  fs::path vault() const { return root() / "vault"; }
  fs::path workflows() const { return vault() / "workflows"; }

  void SetUp() override {
    write_file(repo() / "claude-ai" / "prompts.md",
               "# Prompts\n## 1. QA Review\nCheck {{ inputs.client }}.\n### Checklist\n- facts\n## 2. Brief\nWrite it.\n");
  }

  static Playbook client_brief() {
    Playbook playbook;
    playbook.name = "playbook-Client_Brief";
    playbook.description = "Brief";
    // The values are positional: id, title, input, output, prompt reference, template reference,
    // gate. One stage has just an input and the other just an output, so a mix-up of the two lists
    // would show.
    playbook.stages = {
        {"qa", "QA_review", "notes.md", "", "claude-ai/prompts.md#1-qa-review", "templates/qa.md", true},
        {"brief", "Brief", "", "brief.md", "claude-ai/prompts.md#2-brief", std::nullopt, false},
    };
    return playbook;
  }

  std::vector<std::string> entries_of(const fs::path& folder) const {
    std::vector<std::string> names;
    // A missing folder counts as empty, where the iterator would throw.
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Ingest, ConversionInlinesPromptsAndUsesTheIdsOfTheWrittenFolder) {
  const Workflow workflow = resolve_to_workflow(client_brief(), repo());
  EXPECT_EQ(workflow.id, "client-brief");
  EXPECT_EQ(workflow.name, "playbook-Client_Brief");
  EXPECT_EQ(workflow.description, "Brief");
  EXPECT_EQ(workflow.capability_pack, CapabilityPack::documents);
  const auto& created = std::get<orvik::core::DateTime>(workflow.created);
  // The creation time is in UTC and equals the update time, down to the value, so both must come
  // from one reading of the clock.
  EXPECT_EQ(created.utc_offset_minutes, 0);
  EXPECT_EQ(created, workflow.updated);

  ASSERT_EQ(workflow.stages.size(), 2u);
  const Stage& qa = workflow.stages[0];
  // The stage id keeps the underscore that the workflow id turned into a hyphen. It has to equal
  // the id a load derives from the file name 01-qa_review.md.
  EXPECT_EQ(qa.id, "stg::01-qa_review");
  EXPECT_EQ(qa.name, "QA_review");
  EXPECT_EQ(qa.goal, "");
  // The section runs on through the deeper ### heading and stops before "## 2. Brief", without the
  // final line break.
  EXPECT_EQ(qa.prompt, "Check {{ inputs.client }}.\n### Checklist\n- facts");
  EXPECT_EQ(qa.artifact_inputs, std::vector<std::string>{"notes.md"});
  EXPECT_TRUE(qa.artifact_outputs.empty());
  EXPECT_TRUE(qa.gate);
  EXPECT_TRUE(qa.operator_inputs.empty());
  EXPECT_EQ(workflow.stages[1].id, "stg::02-brief");
  EXPECT_TRUE(workflow.stages[1].artifact_inputs.empty());
  EXPECT_EQ(workflow.stages[1].artifact_outputs, std::vector<std::string>{"brief.md"});
}

TEST_F(Ingest, WritesADraftThatLoadsAsConvertedAndPublishesV1OnRequest) {
  const fs::path folder = ingest_playbook(client_brief(), vault(), repo());
  EXPECT_EQ(folder, workflows() / "client-brief");
  const Workflow loaded = load_workflow(folder);
  // Stages alone are compared, because this second conversion may carry a later creation time.
  EXPECT_EQ(loaded.stages, resolve_to_workflow(client_brief(), repo()).stages);
  EXPECT_TRUE(fs::is_regular_file(folder / "stages" / "01-qa_review.md"));
  EXPECT_TRUE(list_versions(folder).empty());
  // Hidden entries would be listed too, so a leftover working folder would fail this.
  EXPECT_EQ(entries_of(workflows()), std::vector<std::string>{"client-brief"});

  Playbook other = client_brief();
  other.name = "playbook-other";
  const fs::path published = ingest_playbook(other, vault(), repo(), PublishOnIngest::yes);
  EXPECT_EQ(list_versions(published), std::vector<std::string>{"v1"});
  const auto index = orvik::core::read_front_matter_file(published / "workflow.md");
  EXPECT_EQ(index.meta.find("latest_version")->as_text(), "v1");
}

TEST_F(Ingest, AnExistingFolderOrAnUnresolvablePromptWritesNothing) {
  // This text is not a workflow at all: the folder's presence is enough for a refusal.
  write_file(workflows() / "client-brief" / "workflow.md", "hand-made\n");
  // Publishing is asked for so that the check of the entries below also proves that no version was
  // added to the folder.
  const auto exists = caught<orvik::core::AlreadyExistsError>(
      [&] { ingest_playbook(client_brief(), vault(), repo(), PublishOnIngest::yes); });
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->what(), "Workflow already exists: " + (workflows() / "client-brief").string());
  EXPECT_EQ(exists->path(), workflows() / "client-brief");
  EXPECT_EQ(read_file(workflows() / "client-brief" / "workflow.md"), "hand-made\n");
  EXPECT_EQ(entries_of(workflows() / "client-brief"), std::vector<std::string>{"workflow.md"});

  Playbook broken = client_brief();
  broken.name = "playbook-broken";
  // The first stage still resolves and the second fails, so prompts must all be resolved before
  // anything is written.
  broken.stages[1].prompt_ref = "claude-ai/prompts.md#9-missing";
  EXPECT_THROW(ingest_playbook(broken, vault(), repo()), orvik::core::InvalidInputError);
  EXPECT_EQ(entries_of(workflows()), std::vector<std::string>{"client-brief"});
}

// Six threads ingest the same playbook; one must win and the others must get AlreadyExistsError,
// not an overwritten or mixed folder.
TEST_F(Ingest, OfConcurrentIngestsExactlyOneWritesTheFolder) {
  constexpr int kWriters = 6;
  std::atomic<int> ready = 0;
  std::atomic<int> succeeded = 0;
  std::atomic<int> refused = 0;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&] {
      // Each thread counts itself in and spins until all six have, so that the calls overlap
      // instead of running one after another.
      ++ready;
      while (ready < kWriters) std::this_thread::yield();
      try {
        ingest_playbook(client_brief(), vault(), repo());
        ++succeeded;
      } catch (const orvik::core::AlreadyExistsError&) {
        // Just the expected refusal is caught; another exception would leave the thread and end
        // the test program.
        ++refused;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(succeeded, 1);
  EXPECT_EQ(refused, kWriters - 1);
  // No hidden half-written folder is left behind.
  EXPECT_EQ(entries_of(workflows()), std::vector<std::string>{"client-brief"});
  EXPECT_EQ(load_workflow(workflows() / "client-brief").stages.size(), 2u);
}

}  // namespace
