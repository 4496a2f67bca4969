/*
 * Follows a workflow reference from text to loaded workflow: parsing its forms, listing what a
 * picker can offer, loading by reference, and loading for a project through a cache. The tests
 * build real workflow folders in a temporary root. Saving writes the draft and publishing turns
 * the current draft into the next version, so the order of those calls decides what each reference
 * sees. Failures are compared by full message, because the text has to say which path, reference
 * or project is at fault.
 */
#include "workflow/workflow_resolver.h"

#include <gtest/gtest.h>

#include "core/quoting.h"
#include "support/caught_error.h"
#include "support/temp_dir.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::workflow;
using orvik::testing::error_message;
using orvik::testing::write_file;

// The stage count is what tells versions apart: a test can save one stage, publish, save two and
// publish again, then see from the count which one was loaded. Stage ids are left unset.
Workflow sample(const std::string& id, const std::string& name, int stages) {
  Workflow wf;
  wf.id = id;
  wf.name = name;
  wf.created = orvik::core::Date{2024, 1, 2};
  wf.updated = orvik::core::DateTime{orvik::core::Date{2024, 1, 3}, 9, 30, 0};
  for (int i = 0; i < stages; ++i) {
    Stage s;
    // Names count from 1, and the saved stage's id follows from that: "Stage 2" is addressed as
    // stg::02-stage-2 in the overlay test below.
    s.name = "Stage " + std::to_string(i + 1);
    s.goal = "goal";
    wf.stages.push_back(s);
  }
  return wf;
}

TEST(ParseRef, RecognisesTheThreeFormsAndNothingElse) {
  // The members are workflow id, kind, version and source; the last two are filled just for the
  // form that has them. The version stays as written, so v01 is not shortened to v1.
  EXPECT_EQ(parse_ref("acme@v2"), (ParsedRef{"acme", RefKind::version, "v2", std::nullopt}));
  EXPECT_EQ(parse_ref("acme@v01"), (ParsedRef{"acme", RefKind::version, "v01", std::nullopt}));
  EXPECT_EQ(parse_ref("acme@draft"), (ParsedRef{"acme", RefKind::draft, std::nullopt, std::nullopt}));
  EXPECT_EQ(parse_ref("builder:acme"), (ParsedRef{"acme", RefKind::legacy, std::nullopt, "builder"}));
  EXPECT_EQ(parse_ref("playbook:acme-2"),
            (ParsedRef{"acme-2", RefKind::legacy, std::nullopt, "playbook"}));
  // The whole string has to match: a trailing space or newline is refused, not trimmed. Ids and
  // the v are lower case, a version needs digits, and a prefix other than the known sources, such
  // as skill, is invalid.
  for (const std::string bad : {"Acme@v1", "acme@v", "acme@V2", "acme_x@v1", "acme@v2 ", "skill:acme",
                                "", "acme", "acme@v1@v2", "builder:Acme", "acme@draft\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(error_message<WorkflowRefError>([&] { parse_ref(bad); }),
              "Invalid workflow_ref " + orvik::core::quote_value(bad) +
                  ": expected '<id>@vN', '<id>@draft', or '<source>:<id>'");
  }
}

class Resolver : public orvik::testing::TempDirTest {
 protected:
  // Mirrors the layout under the root, so that expected messages can contain the exact path.
  fs::path folder(const std::string& id) const { return root() / "workflows" / id; }
  // `ref_line` must be empty or end in a newline, since the closing dashes follow it. The tests
  // leave it empty and pass the reference to the loader as an argument.
  fs::path project(const std::string& slug, const std::string& ref_line) {
    write_file(root() / "projects" / slug / "index.md", "---\nslug: " + slug + "\n" + ref_line + "---\n");
    return root() / "projects" / slug;
  }
};

TEST_F(Resolver, PickerOffersTheLatestVersionAndShowsTheDraftsName) {
  // Saved first but expected last, so the rows do not simply follow the order of creation. It is
  // not published, so its row falls back to the draft reference and carries no version.
  save_workflow(root(), sample("zeta", "Zeta", 1));
  save_workflow(root(), sample("acme", "Acme", 1));
  publish(folder("acme"));
  save_workflow(root(), sample("acme", "Acme", 2));
  publish(folder("acme"));
  // Leaves v1 and v3 with a gap between them. The latest version has to come from the folder
  // names; counting the folders would give v2.
  fs::rename(version_path(folder("acme"), "v2"), version_path(folder("acme"), "v3"));
  // Changes the draft after the last publish, so its name differs from the one stored in v3.
  save_workflow(root(), sample("acme", "Acme renamed", 2));

  const auto rows = discover(root());
  // Stops here on a wrong count, since the next lines index the rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (WorkflowSummary{"acme@v3", "acme", "Acme renamed", "", 2, "v3"}));
  EXPECT_EQ(rows[1], (WorkflowSummary{"zeta@draft", "zeta", "Zeta", "", 1, std::nullopt}));
  // A root without workflows gives an empty list, not an error.
  EXPECT_TRUE(discover(root() / "nowhere").empty());
}

TEST_F(Resolver, LoadingByReferenceReportsWhatIsMissing) {
  save_workflow(root(), sample("acme", "Acme", 1));
  publish(folder("acme"));
  EXPECT_EQ(load_ref("acme@v1", root()).stages.size(), 1u);
  EXPECT_EQ(load_ref("acme@draft", root()).name, "Acme");

  // The folder exists here and just the version is absent; the next check has no folder at all,
  // and the messages keep the two apart.
  EXPECT_EQ(error_message<WorkflowRefError>([&] { load_ref("acme@v4", root()); }),
            "No such version at " + (folder("acme") / "versions" / "v4").string());
  EXPECT_EQ(error_message<WorkflowRefError>([&] { load_ref("other@v1", root()); }),
            "No workflow at " + folder("other").string());
  EXPECT_EQ(
      error_message<WorkflowRefError>([&] { load_ref("builder:acme", root()); }),
      "Legacy ref 'builder:acme' cannot be loaded directly \xe2\x80\x94 run migration first.");
  // Must come after the successful draft load above. The folder remains, so the failure arises
  // while reading the draft, and the message puts the reference in front of the reader's own
  // reason.
  fs::remove(folder("acme") / "workflow.md");
  EXPECT_EQ(
      error_message<WorkflowRefError>([&] { load_ref("acme@draft", root()); }),
      "Could not load workflow 'acme@draft': Missing workflow.md in " + folder("acme").string());
}

TEST_F(Resolver, OneCacheLoadsEachReferenceOnceAndNamesTheProjectOnFailure) {
  save_workflow(root(), sample("acme", "Acme", 2));
  publish(folder("acme"));
  const fs::path alpha = project("alpha", "");
  const fs::path beta = project("beta", "");
  const fs::path gamma = project("gamma", "");
  // The pin has to be the version in the reference used below, acme@v1, or loading the overlay
  // would be refused as a mismatch.
  save_override(gamma, "v1", "stg::02-stage-2", orvik::core::Mapping{{"goal", "Sharper"}});

  WorkflowCache workflows(root());
  const auto shared = load_pinned_workflow(alpha, "acme@v1", workflows);
  // Two projects without an overlay get the same object back, not two equal ones.
  EXPECT_EQ(load_pinned_workflow(beta, "acme@v1", workflows), shared);
  const auto overlaid = load_pinned_workflow(gamma, "acme@v1", workflows);
  EXPECT_NE(overlaid, shared);
  EXPECT_EQ(overlaid->stages[1].goal, "Sharper");
  // The patch has to go into a copy: writing it into the cached workflow would change the goal for
  // alpha and beta too.
  EXPECT_EQ(shared->stages[1].goal, "goal");

  struct Case {
    std::optional<std::string> ref;
    std::string message;
  };
  // An absent and an empty reference are treated alike. The final case asks for v2 before it
  // exists, and the checks after the loop build on that remembered failure.
  const Case cases[] = {
      {std::nullopt, "alpha has no workflow_ref"},
      {"", "alpha has no workflow_ref"},
      {"acme@V1", "Invalid workflow_ref 'acme@V1': expected '<id>@vN', '<id>@draft', or '<source>:<id>'"},
      {"builder:acme", "alpha still uses legacy ref 'builder:acme' \xe2\x80\x94 run migrate_legacy_project first."},
      {"acme@v2", "No such version at " + (folder("acme") / "versions" / "v2").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      load_pinned_workflow(alpha, c.ref, workflows);
      ADD_FAILURE() << "no ProjectRefError";
    } catch (const ProjectRefError& e) {
      // The error carries the project separately, since messages such as the one for a missing
      // version do not name it.
      EXPECT_EQ(e.project_name(), "alpha");
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }

  // A failure is kept for the cache's life; a fresh cache sees the publish.
  save_workflow(root(), sample("acme", "Acme", 3));
  // Needed for the checks below: v2 now exists on disk, so a further failure can come just from
  // the cache.
  ASSERT_EQ(publish(folder("acme")), "v2");
  EXPECT_THROW(load_pinned_workflow(alpha, "acme@v2", workflows), ProjectRefError);
  // Asked directly, the cache gives the plain reference error; the call above wraps the same
  // failure in one that names the project.
  EXPECT_THROW(workflows.load_ref("acme@v2"), WorkflowRefError);
  WorkflowCache next_request(root());
  EXPECT_EQ(load_pinned_workflow(alpha, "acme@v2", next_request)->stages.size(), 3u);
}

}  // namespace
