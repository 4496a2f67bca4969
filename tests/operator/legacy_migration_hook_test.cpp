/*
 * Checks that a project still holding a legacy workflow reference and its own workflow snapshot is
 * moved to a published version of the central workflow when a route needs that workflow. The
 * fixture lays out a vault, a knowledge repository and a skills folder in a temporary directory
 * and writes legacy projects into the vault. Most tests save the configuration, start the app,
 * send HTTP requests and then read the index, overlay and event log back from disk. One test runs
 * the migration coroutine directly on an event loop to control who holds the project lock.
 */
#include "operator/legacy_migration_hook.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <future>
#include <thread>

#include "core/json_text.h"
#include "operator/app.h"
#include "support/coroutine_loop_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/operator_api_fixture.h"
#include "support/running_operator.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::core::Mapping;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::read_file;
using orvik::testing::RunningApp;
using orvik::testing::write_file;
using orvik::workflow::Workflow;

// These must equal the ids that the sample workflow gives its stages, because they are written as
// a project's phase and compared with the keys of stored overrides.
const std::string kIntake = "stg::01-intake";
const std::string kDraft = "stg::02-draft";

// The second stage is a gate.
Workflow acme() {
  auto workflow = orvik::testing::sample_workflow("acme", "Acme Flow", {"Intake", "Draft"});
  // The approve/override case of the stage route test starts on this stage.
  workflow.stages[1].gate = true;
  return workflow;
}

// The search moves on by one character after each hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class LegacyMigrationHook : public orvik::testing::OperatorApiTest {
 protected:
  void SetUp() override {
    // The numbered headings are what the playbook in the creation test points to: its prompt_ref
    // ends in #1-intake, for the heading "1. Intake".
    write_file(repo() / "claude-ai" / "prompts.md", "# Prompts\n## 1. Intake\nAsk.\n## 2. Draft\nWrite.\n");
  }

  fs::path repo() const { return root() / "lorebank"; }
  fs::path skills() const { return root() / "skills"; }
  fs::path central() const { return vault() / "workflows" / "acme"; }
  fs::path folder(const std::string& slug = "old") const { return vault() / "projects" / slug; }

  // Leaving out the repository turns migration off, which the refusal test uses to let a legacy
  // reference reach the loader.
  void configure(bool with_repo = true) const {
    save_config("/usr/bin/claude", with_repo ? std::optional(repo()) : std::nullopt);
  }
  // Passes the test's own configuration file and skills folder, so playbook lookups depend on what
  // the test has written.
  std::unique_ptr<orvik::operator_app::App> make_app() const {
    return orvik::operator_app::create_app(
        std::nullopt, orvik::operator_app::AppOptions{.config_file = config_file(), .skills_root = skills()});
  }
  // Saving writes the editable workflow and publishing turns it into a version, so the first call
  // in an empty vault produces v1.
  void publish_central(const Workflow& workflow = acme()) const {
    orvik::workflow::save_workflow(vault(), workflow);
    orvik::workflow::publish(central());
  }
  // A legacy project consists of two parts: an index with an unversioned reference such as
  // builder:acme, and a workflow folder holding the project's own copy of the stages.
  void write_legacy(const std::string& ref, const Workflow& snapshot, const std::string& slug = "old",
                    const std::string& phase = kIntake) const {
    write_file(folder(slug) / "index.md", "---\ntags: [ai-translator-project]\nclient: Old\nphase: " + phase +
                                              "\nphase_entered: 2024-05-01\nworkflow_ref: " + ref + "\n---\n");
    orvik::workflow::write_workflow_folder(folder(slug) / "workflow", snapshot);
  }
  std::string index(const std::string& slug = "old") const { return read_file(folder(slug) / "index.md"); }
  // The line breaks on both sides make this a match of the whole line, so a pin such as acme@v10
  // would not pass.
  bool pinned_to_v1(const std::string& slug = "old") const {
    return index(slug).find("\nworkflow_ref: acme@v1\n") != std::string::npos;
  }
  // A project without a log gives empty text, so counting entries in it yields zero instead of
  // failing on a missing file.
  std::string events(const std::string& slug = "old") const {
    const fs::path log = folder(slug) / "events.md";
    return fs::exists(log) ? read_file(log) : "";
  }
};

// Each case starts with a legacy project and opens it once. The reply must already show the stages
// as they are after migration, and the disk must show the new pin's traces: the overlay where
// needed, no snapshot folder and one log entry.
TEST_F(LegacyMigrationHook, OpeningALegacyProjectMigratesItBeforeItsWorkflowLoads) {
  configure();
  const RunningApp running(make_app());
  const auto port = running.port();
  struct Case {
    const char* name;
    bool published;
    std::function<void(Workflow& snapshot)> edit;
    std::vector<std::string> outputs;  // of the two stages, as the project now runs them
    bool overlay;
  };
  const Case cases[] = {
      {"snapshot equal to v1", true, [](Workflow&) {}, {"intake.md", "draft.md"}, false},
      {"edited stages become overrides", true,
       [](Workflow& snapshot) { snapshot.stages[1].artifact_outputs = {"client-draft.md"}; },
       {"intake.md", "client-draft.md"}, true},
      {"stages unknown to v1 are dropped, missing ones kept", true,
       [](Workflow& snapshot) {
         // Leaves the snapshot with Draft first and Intake second. The expected outputs still come
         // in v1's order, intake.md before draft.md, and no overlay is expected.
         snapshot.stages.erase(snapshot.stages.begin());
         snapshot.stages.push_back(acme().stages[0]);
       },
       {"intake.md", "draft.md"}, false},
      {"no version yet: published first", false,
       [](Workflow& snapshot) { snapshot.stages[0].artifact_outputs = {"notes.md"}; },
       {"notes.md", "draft.md"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the project, the central workflow and its versions together, so each case begins
    // from nothing although the app keeps running.
    fs::remove_all(vault());
    if (c.published) {
      publish_central();
    } else {
      // Saved but not published, so there is no version to pin to until the migration makes one.
      orvik::workflow::save_workflow(vault(), acme());
    }
    Workflow snapshot = acme();
    c.edit(snapshot);
    write_legacy("builder:acme", snapshot);

    const auto reply = http_request(port, "GET", "/api/projects/old");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json detail = reply.json();
    EXPECT_EQ(detail["workflow_ref"], "acme@v1");
    std::vector<std::string> outputs;
    // Takes the first output of each stage in the reply, which shows both the order of the stages
    // and whether an override took effect.
    for (const auto& row : detail["workflow_stages"]) outputs.push_back(row["stage"]["artifact_outputs"][0]);
    EXPECT_EQ(outputs, c.outputs);
    EXPECT_EQ(fs::exists(folder() / orvik::workflow::OVERRIDE_FILENAME), c.overlay);
    EXPECT_FALSE(fs::exists(folder() / "workflow"));
    // An exact list, so it covers two rules: an existing v1 is not published again, and a missing
    // one is published once.
    EXPECT_EQ(orvik::workflow::list_versions(central()), std::vector<std::string>{"v1"});
    EXPECT_EQ(count_of(events(), "migrated_to_central_workflow \u2192 acme@v1"), 1u);
  }
}

TEST_F(LegacyMigrationHook, EveryStageRouteThatLoadsTheWorkflowMigratesFirst) {
  configure();
  publish_central();
  const RunningApp running(make_app());
  const auto port = running.port();
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    // A reference is enough because the table only binds it to the constants above, which outlive
    // it.
    const std::string& phase;
  };
  // The override and revert cases start on Draft: the first needs the gate that this stage has,
  // the second needs an earlier stage to go back to.
  const Case cases[] = {
      {"GET", "/api/projects/old/prompt", "", kIntake},
      {"POST", "/api/projects/old/approve", R"({"summary": "done"})", kIntake},
      {"POST", "/api/projects/old/approve/override", R"({"summary": "done", "override_reason": "r"})", kDraft},
      {"POST", "/api/projects/old/revert", R"({"stage_id": "stg::01-intake", "reason": "again"})", kDraft},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Removing the folder also removes the event log, so the count of one below belongs to this
    // case alone. The published workflow stays.
    fs::remove_all(folder());
    write_legacy("builder:acme", acme(), "old", c.phase);
    // The helper takes the method as its last argument, so the GET case can share this call with
    // an empty body.
    const auto reply = post_json(port, c.target, c.body, c.method);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(pinned_to_v1()) << index();
    EXPECT_EQ(count_of(events(), "migrated_to_central_workflow"), 1u) << events();
  }
}

// The project is first opened without a repository, then left alone by routes that need no
// workflow, and last come projects whose migration fails. After each failure the index must still
// hold its legacy reference.
TEST_F(LegacyMigrationHook, RefusalsAndPlacesThatDoNotMigrate) {
  publish_central();
  write_legacy("builder:acme", acme());
  const std::string untouched = index();
  {
    // Without a knowledge repository the legacy reference reaches the loader.
    configure(false);
    // Lives only in this block, so this app is gone before the configuration with a repository is
    // saved and the next app starts.
    const RunningApp running(make_app());
    const auto reply = http_request(running.port(), "GET", "/api/projects/old");
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.json(),
              (Json{{"detail", "Could not load workflow for project 'old': old still uses legacy ref "
                               "'builder:acme' \u2014 run migrate_legacy_project first."}}));
  }
  configure();
  const RunningApp running(make_app());
  const auto port = running.port();
  // The listing shows a legacy project without stages and leaves it be.
  const auto listed = http_request(port, "GET", "/api/projects");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.json().size(), 1u);
  EXPECT_EQ(listed.json()[0]["stages"], nullptr);
  // Neither do routes that do not load the workflow.
  EXPECT_EQ(http_request(port, "GET", "/api/projects/old/files").status, 200);
  EXPECT_EQ(http_request(port, "GET", "/api/projects/old/workflow/overrides").status, 200);
  EXPECT_EQ(index(), untouched);
  EXPECT_TRUE(fs::is_directory(folder() / "workflow"));

  // Neither a central workflow nor a skill exists for this id. That is answered with 409 and a
  // message naming the folder searched, unlike the vault faults further down, which give 500.
  write_legacy("playbook:ghost", acme(), "lost");
  const auto reply = http_request(port, "GET", "/api/projects/lost");
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.json(),
            (Json{{"detail", "Legacy migration failed for project 'lost': Cannot migrate playbook 'ghost': "
                             "no matching skill found in " + skills().string()}}));
  EXPECT_NE(index("lost").find("workflow_ref: playbook:ghost"), std::string::npos);

  // Faults of the vault end as server errors and leave the project legacy:
  // a central folder without workflow.md, an overlay made for another pin.
  fs::create_directories(vault() / "workflows" / "empty");
  write_legacy("playbook:empty", acme(), "hollow");
  // The edited prompt differs from v1, so migrating would have to store an override, and the
  // overlay already in the folder is labelled v3.
  write_legacy("builder:acme", [] {
    auto edited = acme();
    edited.stages[0].prompt = "Edited.";
    return edited;
  }(), "mismatch");
  write_file(folder("mismatch") / orvik::workflow::OVERRIDE_FILENAME, "---\noverride_version: v3\nstages: {}\n---\n");
  for (const std::string slug : {"hollow", "mismatch"}) {
    SCOPED_TRACE(slug);
    const std::string before = index(slug);
    EXPECT_EQ(http_request(port, "GET", "/api/projects/" + slug).status, 500);
    EXPECT_EQ(index(slug), before);
    EXPECT_TRUE(fs::is_directory(folder(slug) / "workflow"));
  }
}

// Detail and prompt requests race for one legacy project. All must succeed, yet only one log
// entry, one version and one set of overrides may result.
TEST_F(LegacyMigrationHook, ConcurrentOpensMigrateOnce) {
  configure();
  publish_central();
  auto snapshot = acme();
  snapshot.stages[1].prompt = "Edited.";
  write_legacy("builder:acme", snapshot);
  const RunningApp running(make_app());
  const auto port = running.port();

  std::vector<std::future<int>> opens;
  for (int i = 0; i < 8; ++i) {
    const char* target = i % 2 == 0 ? "/api/projects/old" : "/api/projects/old/prompt";
    // The async policy starts a thread for each request; a deferred one would run only at get, one
    // after another. The port and target are captured by value because the lambda outlives its
    // loop round.
    opens.push_back(std::async(std::launch::async, [port, target] {
      return http_request(port, "GET", target).status;
    }));
  }
  // Waits for each request to end, so the disk checks below do not run while a migration is still
  // writing.
  for (auto& open : opens) EXPECT_EQ(open.get(), 200);
  EXPECT_TRUE(pinned_to_v1());
  EXPECT_EQ(count_of(events(), "migrated_to_central_workflow"), 1u) << events();
  EXPECT_EQ(orvik::workflow::list_versions(central()), std::vector<std::string>{"v1"});
  const auto overrides = orvik::workflow::load_overrides(folder(), "v1");
  ASSERT_TRUE(overrides);
  // Compares the whole mapping: only the changed field of the changed stage is stored, and Intake
  // has no entry.
  EXPECT_EQ(overrides->stages, (Mapping{{kDraft, Mapping{{"prompt", "Edited."}}}}));
}

// Works without an app or HTTP, because the test must hold the project lock itself while the
// migrations are waiting.
TEST_F(LegacyMigrationHook, MigrationWaitsForTheProjectLockAndRunsOnceForAllWaiters) {
  publish_central();
  write_legacy("builder:acme", acme());
  orvik::operator_app::AppState state;
  state.set_config(orvik::setup::OnboardingConfig{"/usr/bin/claude", vault(), "Tester", std::nullopt, repo()});
  state.set_knowledge_repo(repo());
  state.set_skills_root(skills());
  const std::string legacy_index = index();

  int finished = 0;
  // Declared outside the coroutine, so it outlives the three migrations that are started with it.
  const orvik::operator_app::ProjectContext project(*state.config(), "old", folder());
  // The lambda object is a temporary that lasts until run_on_loop returns, so its captured
  // references stay valid across the coroutine's suspensions.
  orvik::testing::run_on_loop([&]() -> boost::asio::awaitable<void> {
    const auto executor = co_await boost::asio::this_coro::executor;
    // Taken before the migrations are started, so none of them can get the lock first.
    auto held = co_await state.project_lock(folder())->lock();
    for (int i = 0; i < 3; ++i) {
      boost::asio::co_spawn(executor, orvik::operator_app::migrate_if_legacy(state, project),
                            [&](std::exception_ptr error) {
                              EXPECT_FALSE(error);
                              ++finished;
                            });
    }
    // Each round goes to the back of the executor's queue and so gives the started migrations a
    // turn to run up to the lock.
    for (int i = 0; i < 5; ++i) co_await boost::asio::post(executor, boost::asio::use_awaitable);
    // Every caller is waiting: nothing is written while the lock is held.
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(index(), legacy_index);
    held.unlock();
    // More turns after the release, so that the three waiters can take the lock one after another
    // and finish before the loop ends.
    for (int i = 0; i < 5; ++i) co_await boost::asio::post(executor, boost::asio::use_awaitable);
  }());
  EXPECT_EQ(finished, 3);
  EXPECT_TRUE(pinned_to_v1());
  EXPECT_EQ(count_of(events(), "migrated_to_central_workflow"), 1u) << events();
}

// Creating a project without naming a workflow falls back to the installed playbook, whose
// reference is a legacy one and is refused. The reply differs with the playbook's name, and no
// project folder may be left behind.
TEST_F(LegacyMigrationHook, CreationWithoutAReferenceOffersTheStartUpPlaybooksLegacyReference) {
  configure();
  struct Case {
    const char* playbook_name;  // empty: none installed
    int status;
    std::string detail;
  };
  // A name of the form playbook-brief gives the id brief, which is a well-formed legacy reference.
  // Client Brief is used as it stands, and its space makes the reference invalid, so a different
  // message comes back.
  const Case cases[] = {
      {"", 409,
       "No workflow available: configure a playbook or author a builder workflow before creating a project."},
      {"playbook-brief", 400, "Legacy ref 'playbook:brief' cannot be loaded directly \u2014 run migration first."},
      {"Client Brief", 400,
       "Invalid workflow_ref 'playbook:Client Brief': expected '<id>@vN', '<id>@draft', or '<source>:<id>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.playbook_name);
    // The skills are changed before a new app is started for each case, because the playbook is
    // chosen at start-up.
    fs::remove_all(skills());
    if (*c.playbook_name != '\0') {
      write_file(skills() / "playbook-one" / "SKILL.md",
                 std::string("---\nname: ") + c.playbook_name +
                     "\ndescription: d\nworkflow_schema_version: 1\nworkflow:\n  stages:\n"
                     "    - id: intake\n      title: Intake\n      input: ''\n      output: intake.md\n"
                     "      prompt_ref: claude-ai/prompts.md#1-intake\n---\n");
    }
    const RunningApp running(make_app());
    const auto reply = post_json(running.port(), "/api/projects", R"({"slug": "new", "client": "C"})");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json(), (Json{{"detail", c.detail}}));
    EXPECT_FALSE(fs::exists(folder("new")));
  }
}

}  // namespace
