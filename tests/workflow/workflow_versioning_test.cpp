/*
 * Exercises publishing, listing, overwriting and deleting of workflow versions on real files in a
 * temporary vault. Most tests save a draft, publish it into the draft's versions folder and then
 * compare the files on disk. The draft's workflow.md also carries a latest_version key, which
 * publish and delete keep in step with the folders. Since an unchanged draft yields no new
 * version, tests that need another number first save a different goal.
 */
#include "workflow/workflow_versioning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/front_matter.h"
#include "support/caught_error.h"
#include "support/temp_dir.h"
#include "workflow/workflow_io.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::workflow;
using namespace orvik::workflow::detail;
using orvik::core::Date;
using orvik::core::DateTime;
using orvik::testing::caught;
using orvik::testing::read_file;
using orvik::testing::write_file;

// Builds the same one-stage workflow on each call, with fixed dates, so two samples differ only in
// the goal passed in.
Workflow sample(const std::string& goal = "Understand") {
  Workflow wf;
  wf.id = "acme";
  wf.name = "Acme";
  wf.created = Date{2024, 1, 2};
  wf.updated = DateTime{Date{2024, 1, 3}, 9, 30, 0};
  Stage intake;
  intake.name = "Intake";
  intake.goal = goal;
  intake.prompt = "Ask.";
  wf.stages = {intake};
  return wf;
}

// A vault without projects: no version is pinned.
const PinnedProjects no_pins = [](const std::string&, const std::string&) {
  return std::vector<std::string>{};
};

// The folder name in draft() must match the id set by sample(), because save() is given only the
// vault root while publish and the other version calls take the draft folder.
class Versions : public orvik::testing::TempDirTest {
 protected:
  fs::path draft() const { return root() / "workflows" / "acme"; }
  void save(const Workflow& wf) { save_workflow(root(), wf); }
  // Reads the file afresh on each call, so it shows what the last publish or delete wrote. A
  // missing key becomes "(none)", which lets a test compare for absence.
  std::string latest_key() {
    const auto doc = orvik::core::read_front_matter_file(draft() / "workflow.md");
    const auto* value = doc.meta.find("latest_version");
    return value ? value->as_text() : "(none)";
  }
};

TEST_F(Versions, PublishCreatesNumberedCopiesAndSkipsUnchangedDrafts) {
  EXPECT_THROW(publish(draft()), NoVersionsError);
  save(sample());
  EXPECT_EQ(publish(draft()), "v1");
  EXPECT_EQ(latest_key(), "v1");
  EXPECT_EQ(read_file(version_path(draft(), "v1") / "stages" / "01-intake.md"),
            read_file(draft() / "stages" / "01-intake.md"));
  // The copy keeps the modification time of its source, not only its content.
  EXPECT_EQ(fs::last_write_time(version_path(draft(), "v1") / "stages" / "01-intake.md"),
            fs::last_write_time(draft() / "stages" / "01-intake.md"));
  // The copy was taken before the draft learnt its latest version.
  EXPECT_EQ(read_file(version_path(draft(), "v1") / "workflow.md").find("latest_version"),
            std::string::npos);

  // A repeated publish must leave the index byte for byte as it was, not merely return the same
  // name.
  const auto before = read_file(draft() / "workflow.md");
  EXPECT_EQ(publish(draft()), "v1");
  EXPECT_EQ(read_file(draft() / "workflow.md"), before);
  Workflow described = sample();
  described.description = "only the description changed";
  save(described);
  // Names v1 as the latest again, whatever the save did to the key, so that the description is the
  // only difference publish meets.
  _set_latest_version(draft(), "v1");
  EXPECT_EQ(publish(draft()), "v1");
  EXPECT_FALSE(fs::exists(version_path(draft(), "v2")));

  save(sample("A sharper goal"));
  EXPECT_EQ(publish(draft()), "v2");
  EXPECT_EQ(latest_key(), "v2");
}

TEST_F(Versions, ListingOrdersByNumberAndNextPublishFollowsTheHighest) {
  save(sample());
  // Text order would put v10 before v2. The folders "draft" and "v" have no number and must not be
  // listed.
  for (const char* name : {"v10", "v2", "v1", "draft", "v"}) {
    fs::create_directories(draft() / "versions" / name);
  }
  // A plain file with a valid version name is no version either, so v3 stays out of the list.
  write_file(draft() / "versions" / "v3", "a stray file");
  EXPECT_EQ(list_versions(draft()), (std::vector<std::string>{"v1", "v2", "v10"}));
  // v10 is empty, so it is a broken version and the draft is published anew.
  EXPECT_EQ(publish(draft()), "v11");
}

TEST_F(Versions, DeletingFreesTheHighestNumberAndTracksLatestVersion) {
  save(sample("one"));
  publish(draft());
  save(sample("two"));
  publish(draft());
  save(sample("three"));
  publish(draft());
  delete_version(draft(), "v3", no_pins);
  EXPECT_EQ(latest_key(), "v2");
  // The draft still holds "three" and the latest version is now v2 with "two", so this publishes
  // anew. The number is the highest one left plus one, which hands out v3 a second time.
  EXPECT_EQ(publish(draft()), "v3");

  delete_version(draft(), "v9", no_pins);  // missing: nothing removed, key still rewritten
  EXPECT_EQ(latest_key(), "v3");
  for (const char* v : {"v1", "v2", "v3"}) delete_version(draft(), v, no_pins);
  EXPECT_EQ(latest_key(), "(none)");
}

TEST_F(Versions, CorruptLatestVersionIsFollowedByAFreshOne) {
  save(sample());
  publish(draft());
  // The draft itself is unchanged, so an intact v1 would be returned again. Without its index v1
  // can't count as equal, yet its folder still occupies the number.
  fs::remove(version_path(draft(), "v1") / "workflow.md");
  EXPECT_EQ(publish(draft()), "v2");
}

TEST_F(Versions, BadVersionNamesTouchNothingOutsideVersions) {
  save(sample());
  publish(draft());
  write_file(root() / "workflows" / "keep.md", "keep");
  const std::string index_before = read_file(draft() / "workflow.md");
  // Joined to the versions folder, ".." and "v1/../.." lead to the draft itself and "../.." to the
  // folder holding keep.md, so a delete that followed them would remove far more than a version.
  for (const std::string bad : {"..", "../..", "v1/../..", "../../workflows", "x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(overwrite_version(draft(), bad, no_pins, true), orvik::core::NotFoundError);
    // Not even the pins are asked about a name that is no version.
    EXPECT_THROW(
        delete_version(draft(), bad,
                       [](const std::string&, const std::string&) -> std::vector<std::string> {
                         // A different exception type from the expected one, so the check fails if
                         // the callback is ever reached.
                         throw std::logic_error("pins asked");
                       }),
        orvik::core::NotFoundError);
  }
  EXPECT_EQ(read_file(draft() / "workflow.md"), index_before);
  // A version name without a folder is no error: nothing to remove.
  EXPECT_THROW(overwrite_version(draft(), "v2", no_pins, true), orvik::core::NotFoundError);
  EXPECT_NO_THROW(delete_version(draft(), "v2", no_pins));
  EXPECT_TRUE(fs::exists(root() / "workflows" / "keep.md"));
  EXPECT_TRUE(fs::exists(draft() / "workflow.md"));
  EXPECT_TRUE(fs::exists(version_path(draft(), "v1") / "workflow.md"));
}

// What a crash in the middle of a write left beside the draft's files goes
// once it is stale, at the next save or publish (which would otherwise copy
// it into the version for good); a fresh one, whose writer may be about to
// rename it, stays.
TEST_F(Versions, StaleTemporaryFilesLeftByACrashAreCleanedFromTheWorkflowFolder) {
  // One file lies beside the index and one among the stages, so cleaning a single folder level
  // isn't enough.
  const fs::path leftovers[] = {draft() / "workflow.md.9c1d.tmp",
                                draft() / "stages" / "01-intake.md.5f3a.tmp"};
  const auto plant = [&](bool stale) {
    for (const fs::path& path : leftovers) {
      write_file(path, "half");
      // Backdating has to follow the write, which sets the time to now.
      if (stale)
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(10));
    }
  };
  save(sample());
  plant(true);
  save(sample("Again"));
  for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;

  plant(true);
  EXPECT_EQ(publish(draft()), "v1");
  for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  // The cleaning must come before the copying, or the leftover would live on inside v1.
  EXPECT_FALSE(fs::exists(version_path(draft(), "v1") / "stages" / "01-intake.md.5f3a.tmp"));

  plant(false);
  save(sample("Later"));
  for (const auto& path : leftovers) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST_F(Versions, RacingPublishesLandWholeVersionsOrAreRefused) {
  constexpr int kPublishers = 4;
  save(sample());
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    // A new goal in each round makes exactly one new version due, so round 3 must end with v3.
    save(sample("Goal " + std::to_string(round)));
    const std::string expected = "v" + std::to_string(round);
    // Holds each thread back until all four have started, so that the publishes overlap as far as
    // possible.
    std::atomic<int> ready = 0;
    // Sized up front: each thread writes only its own slot, and the slots are read after the
    // joins, so no lock is needed.
    std::vector<std::string> results(kPublishers);
    std::vector<std::thread> publishers;
    for (int i = 0; i < kPublishers; ++i) {
      publishers.emplace_back([&, i] {
        ++ready;
        while (ready < kPublishers) std::this_thread::yield();
        try {
          results[i] = publish(draft());
        } catch (const orvik::core::AlreadyExistsError& e) {
          results[i] = "refused";
          EXPECT_NE(std::string(e.what()).find("published by someone else at the same moment"), std::string::npos);
        }
      });
    }
    for (auto& publisher : publishers) publisher.join();
    // Every publish that was not refused saw the one new version.
    EXPECT_NE(std::find(results.begin(), results.end(), expected), results.end());
    // A late publisher may find the draft already published and get the same name, but none may
    // create a further number.
    for (const auto& result : results) EXPECT_TRUE(result == expected || result == "refused") << result;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(draft() / VERSIONS_DIRNAME)) {
      names.push_back(entry.path().filename().string());
    }
    // Sorting as text matches the numeric order of list_versions only up to v9; with ten rounds
    // v10 would land before v2.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, list_versions(draft()));  // nothing hidden left behind
    EXPECT_EQ(list_versions(draft()).back(), expected);
    // Loading the version shows that it is complete and holds this round's draft.
    EXPECT_EQ(load_workflow(version_path(draft(), expected)).stages[0].goal, "Goal " + std::to_string(round));
  }
}

}  // namespace
