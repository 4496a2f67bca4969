// A project's members written as text must be the bytes of the tree's
// one-line JSON: members in order, escapes, null for what is absent, empty
// lists and maps.
#include "operator/project_answers.h"

#include <gtest/gtest.h>

#include "support/project_json_oracle.h"

namespace {

using orvik::core::dump_json_line;
using orvik::operator_app::append_project_members;
using orvik::operator_app::project_json;
using orvik::project::ProjectMeta;
using orvik::testing::project_json_oracle;

// The smallest case, and the base of the others: members not set here keep their defaults, which
// tests how absent values are written.
ProjectMeta bare() {
  ProjectMeta project;
  project.slug = "acme";
  project.client = "Acme";
  project.phase = "stg::01-intake";
  project.phase_entered = {2026, 3, 2};
  return project;
}

TEST(ProjectAnswers, MembersWrittenAsTextAreTheTreesBytes) {
  std::vector<std::pair<const char*, ProjectMeta>> cases;
  cases.emplace_back("bare", bare());
  {
    ProjectMeta full = bare();
    // Mixes characters JSON must escape (quote, tab, U+0001) with two-, three- and four-byte
    // UTF-8.
    full.client = "Müller & Söhne \"GmbH\"\t\u0001 — 日本 😀";
    full.open_gaps = -3;
    // This is 2^53 + 1, which a double cannot hold; passing through one would give
    // 9007199254740992.
    full.open_cycles = 9007199254740993;
    full.last_event = "Intake reviewed\nby Ana";
    full.spec_link = "";
    full.bit_us_tags = {"law", "", "tax\\es"};
    full.workflow_ref = "brief@v2";
    full.stage_inputs = {{"stg::01-intake", {{"client_name", "Ü"}, {"topic", "Tax law"}}},
                         {"stg::02-scope", {}},
                         {"\x7f", {{"\"", "\x1f"}}}};
    cases.emplace_back("every member", full);
  }
  {
    ProjectMeta closed = bare();
    closed.phase = "closed";
    closed.bit_us_tags = {"only"};
    closed.stage_inputs = {{"stg::03-draft", {{"a", "1"}}}};
    cases.emplace_back("closed, one of each", closed);
  }
  {
    ProjectMeta broken = bare();
    // The bytes ff and fe never occur in UTF-8, and the final c3 opens a two-byte sequence that is
    // cut off.
    broken.client = std::string("bad \xff\xfe utf-8 \xc3");
    cases.emplace_back("invalid UTF-8", broken);
  }
  for (const auto& [name, project] : cases) {
    SCOPED_TRACE(name);
    std::string expected = dump_json_line(project_json_oracle(project));
    // Drops the closing brace: append_project_members() leaves the object open, while
    // project_json() closes it.
    expected.pop_back();
    // Text already in the string must survive, which shows that the members are appended.
    std::string written = "prefix";
    append_project_members(written, project);
    EXPECT_EQ(written, "prefix" + expected);
    EXPECT_EQ(project_json(project), expected + "}");
  }
}

}  // namespace
