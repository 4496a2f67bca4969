/*
 * Holds the quick project listing to the results of the plain one. Most of the work is a table of
 * index files, from well-formed to unreadable: each case builds its own vault, runs both listings
 * over it and compares projects, order and warnings. No expected values are written down for these
 * cases, so the plain listing decides what is right and a change to its parsing rules must be
 * matched by the quick one. Separate tests cover the overlay flag, which the plain listing does
 * not have, and a vault without a projects folder.
 */
#include "project/project_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/front_matter.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "workflow/workflow_overrides.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Mapping;
using orvik::core::Value;
using orvik::project::ListedProject;
using orvik::project::ProjectMeta;
using orvik::testing::LogCapture;
using orvik::testing::write_file;

// Opens the front matter with the tag that gets a project listed, but does not close it. Whoever
// uses it adds the remaining fields and the closing `---` line; the case without a closing line
// leaves that out on purpose.
const std::string kHead = "---\ntags:\n- ai-translator-project\n";

struct Case {
  const char* name;
  // Makes the case's project folders under the projects folder.
  std::function<void(const fs::path& projects)> make;
};

void index_at(const fs::path& projects, const std::string& slug, const std::string& text) {
  write_file(projects / slug / "index.md", text);
}

// The text is captured by value because the returned function runs later, when the table is walked
// and the argument is long gone.
std::function<void(const fs::path&)> one_index(std::string text) {
  return [text](const fs::path& projects) { index_at(projects, "case", text); };
}

class ProjectListing : public orvik::testing::TempDirTest {
 protected:
  // The quick listing against the plain one on a vault holding `make`'s
  // folders beside a plain project: the same projects in the same order,
  // every member equal, the same warnings.
  void expect_same_listing(const std::function<void(const fs::path&)>& make, const std::string& vault_name) {
    const fs::path vault = root() / vault_name;
    const fs::path projects = vault / "projects";
    // A well-formed neighbour in every vault: even when the case's own folder is skipped there is
    // still one project to compare, and a bad index must not disturb the one beside it.
    index_at(projects, "plain",
             kHead + "client: Plain\nphase: stg::01-intake\nphase_entered: '2024-05-02'\nopen_gaps: 0\nopen_cycles: 0\n"
                     "workflow_ref: brief@v1\n---\n\n# Plain\n");
    make(projects);

    LogCapture plain_log("project_model");
    const std::vector<ProjectMeta> plain = orvik::project::list_projects(vault);
    // Copied out before the second listing runs, so that nothing the quick listing logs can end up
    // among the plain warnings.
    const std::vector<std::string> plain_warnings = plain_log.warnings();
    LogCapture quick_log("project_model");
    const std::vector<ListedProject> quick = orvik::project::list_listed_projects(vault);

    // Compares text and order alike, so a quick listing that reads folders in parallel still has
    // to report its warnings in the plain listing's order.
    EXPECT_EQ(quick_log.warnings(), plain_warnings);
    // Must stop here on a difference, since the loop indexes `quick` by the positions of `plain`.
    // It leaves this helper alone; the caller goes on with its next case.
    ASSERT_EQ(quick.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
      SCOPED_TRACE(plain[i].slug);
      // The members are compared one by one so that a failure names the one that differs. The
      // comparison of the whole struct at the end also covers members that have no line of their
      // own.
      EXPECT_EQ(quick[i].meta.slug, plain[i].slug);
      EXPECT_EQ(quick[i].meta.client, plain[i].client);
      EXPECT_EQ(quick[i].meta.phase, plain[i].phase);
      EXPECT_EQ(quick[i].meta.phase_entered, plain[i].phase_entered);
      EXPECT_EQ(quick[i].meta.open_gaps, plain[i].open_gaps);
      EXPECT_EQ(quick[i].meta.open_cycles, plain[i].open_cycles);
      EXPECT_EQ(quick[i].meta.last_event, plain[i].last_event);
      EXPECT_EQ(quick[i].meta.spec_link, plain[i].spec_link);
      EXPECT_EQ(quick[i].meta.bit_us_tags, plain[i].bit_us_tags);
      EXPECT_EQ(quick[i].meta.workflow_ref, plain[i].workflow_ref);
      EXPECT_EQ(quick[i].meta.stage_inputs, plain[i].stage_inputs);
      EXPECT_EQ(quick[i].meta, plain[i]);
    }
  }
};

TEST_F(ProjectListing, ReadsEveryIndexAsThePlainListingDoes) {
  const Case cases[] = {
      {"as the system writes it",
       [](const fs::path& projects) {
         // The values are picked to force quoting and escapes on the writer: texts such as `yes`,
         // `12` and `007` must come back as text, and the line break, tab and control character
         // must survive the round trip.
         const Mapping meta{{"tags", orvik::core::List{Value("ai-translator-project")}},
                            {"client", "Caf\u00e9 \"Z\" it's"},
                            {"phase", "stg::02-scope"},
                            {"phase_entered", "2024-05-01"},
                            {"open_gaps", 2},
                            {"open_cycles", 0},
                            {"last_event", "line one\nline two\t\x01"},
                            {"spec_link", "https://example.com/a?b=c#d"},
                            {"bit_us_tags", orvik::core::List{Value("US-1"), Value("yes"), Value("12")}},
                            {"workflow_ref", "brief@v2"},
                            {"stage_inputs", Mapping{{"stg::01-intake", Mapping{{"client_name", "A: B"},
                                                                               {"count", "007"},
                                                                               {"note", ""}}}}}};
         write_file(projects / "case" / "index.md", orvik::core::dump_front_matter(meta, "# Case"));
       }},
      {"reordered keys, extra keys and a body",
       one_index("---\nworkflow_ref: brief@v1\nextra: {a: 1}\nphase_entered: 2024-06-01\nclient: Acme\n"
                 "phase: closed\ntags: [ai-translator-project, other]\nnotes:\n  - x\n---\nBody\n---\nMore\n")},
      {"comments and blank lines",
       one_index(kHead + "# hand note\nclient: Acme  # trailing\n\nphase: x\nphase_entered: 2024-06-01\n---\n")},
      {"quoted and unquoted scalars",
       one_index(kHead + "client: 'It''s'\nphase: \"x\\ty \\u00e9 \\\"q\\\"\"\nphase_entered: \"2024-06-01\"\n"
                         "open_gaps: '3'\nopen_cycles: \" 4 \"\nlast_event: yes\nspec_link: 12.50\n"
                         "workflow_ref: 0x1F\n---\n")},
      {"counters in every form",
       one_index(kHead + "client: A\nphase: x\nphase_entered: 2024-06-01\nopen_gaps: true\nopen_cycles: 2.9\n---\n")},
      {"lists for the tags, block and flow",
       one_index(kHead + "client: A\nphase: x\nphase_entered: 2024-06-01\nbit_us_tags:\n  - US-1\n  - 'US 2'\n"
                         "  - 3\n  - ~\n---\n")},
      {"flow list of tags", one_index("---\ntags: [ai-translator-project]\nclient: A\nphase: x\n"
                                      "phase_entered: 2024-06-01\nbit_us_tags: [a, b-c, d_e]\n---\n")},
      {"nested stage inputs",
       one_index(kHead + "client: A\nphase: x\nphase_entered: 2024-06-01\nstage_inputs:\n  stg::01-intake:\n"
                         "    client_name: Client 1\n    depth: 3\n    flag: off\n    none:\n  stg::02-scope: {}\n"
                         "  odd: text\n---\n")},
      {"dates in every accepted form",
       [](const fs::path& projects) {
         // Quotes matter: `20240601` without them is a YAML integer, with them a text that can be
         // parsed as a date. Values that the plain listing refuses, such as 'soon', belong here
         // too, as the quick listing must then skip the same folder with the same warning.
         const char* dates[] = {"2024-06-01", "'2024-06-01'", "20240601", "'20240601'", "2024-06-01 10:30:00",
                                "2024-06-01T10:30:00Z", "2024-6-1", "2024-02-30", "'soon'", "", "[2024]"};
         int number = 0;
         for (const char* date : dates) {
           // Each value gets a folder of its own, `date-0` to `date-10`, so one vault covers them
           // all and a refused date does not hide the others.
           index_at(projects, "date-" + std::to_string(number++),
                    kHead + "client: A\nphase: x\nphase_entered: " + date + "\n---\n");
         }
       }},
      {"empty values and null words",
       one_index(kHead + "client:\nphase: ~\nphase_entered: 2024-06-01\nopen_gaps:\nopen_cycles: null\n"
                         "last_event:\nspec_link: ~\nworkflow_ref: ''\nbit_us_tags:\nstage_inputs: ~\n---\n")},
      {"non-ASCII text", one_index(kHead + "client: Zw\u00f6lf \u2192 \U0001F600\nphase: \u00e9tape\n"
                                           "phase_entered: 2024-06-01\n---\n")},
      {"control characters", one_index(kHead + "client: A\x01" "B\nphase: x\nphase_entered: 2024-06-01\n---\n")},
      {"CRLF line ends",
       one_index("---\r\ntags:\r\n- ai-translator-project\r\nclient: A\r\nphase: x\r\nphase_entered: 2024-06-01\r\n"
                 "---\r\n")},
      {"byte-order mark", one_index("\xef\xbb\xbf" + kHead + "client: A\nphase: x\nphase_entered: 2024-06-01\n---\n")},
      {"no front matter", one_index("# Only a title\n")},
      {"no closing line", one_index(kHead + "client: A\nphase: x\nphase_entered: 2024-06-01\n")},
      {"broken YAML", one_index(kHead + "client: [A\nphase: x\nphase_entered: 2024-06-01\n---\n")},
      {"duplicate keys", one_index(kHead + "client: A\nclient: B\nphase: x\nphase_entered: 2024-06-01\n---\n")},
      {"missing client", one_index(kHead + "phase: x\nphase_entered: 2024-06-01\n---\n")},
      {"malformed and untagged", one_index("---\nclient: A\nphase: x\n---\n")},
      {"untagged", one_index("---\ntags: [other]\nclient: A\nphase: x\nphase_entered: 2024-06-01\n---\n")},
      {"tag as one text", one_index("---\ntags: ai-translator-project\nclient: A\nphase: x\n"
                                    "phase_entered: 2024-06-01\n---\n")},
      {"front matter that is a list", one_index("---\n- a\n---\n")},
      {"bytes that are not UTF-8", one_index(kHead + "client: A\xff\nphase: x\nphase_entered: 2024-06-01\n---\n")},
      {"empty index", one_index("")},
      {"index that is a folder", [](const fs::path& projects) { fs::create_directories(projects / "case" / "index.md"); }},
      {"index that is a link",
       [](const fs::path& projects) {
         index_at(projects, "target", "---\nclient: T\n---\n");
         fs::create_directories(projects / "case");
         // Relative link targets are resolved from the folder that holds the link: this one
         // reaches `projects/target/index.md`, while the `..` further down reaches the projects
         // folder itself, which gives an index that exists but is a folder.
         fs::create_symlink("../target/index.md", projects / "case" / "index.md");
         fs::create_directories(projects / "dangling");
         fs::create_symlink("nowhere.md", projects / "dangling" / "index.md");
         fs::create_directories(projects / "to-folder");
         fs::create_symlink("..", projects / "to-folder" / "index.md");
       }},
      {"index that is a pipe",
       [](const fs::path& projects) {
         fs::create_directories(projects / "case");
         // Opening a pipe for reading waits until somebody opens it for writing, and nobody does
         // here. A listing that opens the index without first looking at its type would hang
         // instead of failing.
         ASSERT_EQ(::mkfifo((projects / "case" / "index.md").c_str(), 0600), 0);
       }},
      {"folders without index, links, hidden and temporary names",
       [](const fs::path& projects) {
         fs::create_directories(projects / "empty");
         index_at(projects, ".hidden", kHead + "client: H\nphase: x\nphase_entered: 2024-06-01\n---\n");
         index_at(projects, "real", kHead + "client: R\nphase: x\nphase_entered: 2024-06-03\n---\n");
         // Leads to a folder that is also listed under its own name, so the same index can appear
         // twice with different slugs.
         fs::create_directory_symlink("real", projects / "linked");
         fs::create_directory_symlink("missing", projects / "dangling");
         write_file(projects / "loose.md", "---\nclient: L\n---\n");
         index_at(projects, "left.tmp", kHead + "client: T\nphase: x\nphase_entered: 2024-06-01\n---\n");
         // Looks like a creation in progress. It has just been made, so clearing by age leaves it
         // in place for both listings.
         index_at(projects, ".slug.creating-abc", kHead + "client: C\nphase: x\nphase_entered: 2024-06-01\n---\n");
       }},
      {"enough folders for two reading threads, every kind mixed",
       [](const fs::path& projects) {
         // Each text stops in the middle of the date; the loop adds the last digit and the closing
         // line. The kinds are a plain project, broken YAML, an untagged one, a hand-edited one
         // with a comment and doubled quotes, and one without a client.
         const std::string kinds[] = {
             kHead + "client: P\nphase: x\nphase_entered: 2024-06-0",
             kHead + "client: [broken\nphase: x\nphase_entered: 2024-06-0",
             "---\ntags: [other]\nclient: U\nphase: x\nphase_entered: 2024-06-0",
             kHead + "# note\nclient: 'Hand ''edited'' text'\nphase: x\nphase_entered: 2024-06-0",
             kHead + "phase: no-client\nphase_entered: 2024-06-0",
         };
         for (int i = 0; i < 700; ++i) {
           const std::string slug = "m" + std::to_string(i);
           // Hits the numbers 0, 97, 194 and so on up to 679, which leaves eight folders without
           // an index scattered among the 700.
           if (i % 97 == 0) {
             fs::create_directories(projects / slug);  // no index
             continue;
           }
           // The digit runs from 1 to 9, so the date is always valid. For `m1` it is 1 + 7 % 9 =
           // 8, for `m2` 1 + 14 % 9 = 6: neighbours get scattered dates, and many projects share a
           // date, which puts the order among equals to the test as well.
           index_at(projects, slug, kinds[i % 5] + std::to_string(1 + (i * 7) % 9) + "\n---\n");
         }
       }},
      {"many projects across dates",
       [](const fs::path& projects) {
         for (int i = 0; i < 40; ++i) {
           // The same scattering over nine days: 40 projects give four or five to each date, so
           // sorting by date alone does not settle their order.
           index_at(projects, "p" + std::to_string(i),
                    kHead + "client: P\nphase: x\nphase_entered: 2024-06-0" + std::to_string(1 + (i * 7) % 9) +
                        "\n---\n");
         }
       }},
  };
  int number = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh vault per case keeps the folders of earlier cases out of the listing.
    expect_same_listing(test.make, "vault-" + std::to_string(number++));
  }
}

TEST_F(ProjectListing, AnIndexThatCannotBeReadIsSkippedAsThePlainListingSkipsIt) {
  // The superuser reads files whatever their mode, so the refusals this test needs would not
  // happen.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  expect_same_listing(
      [](const fs::path& projects) {
        index_at(projects, "locked", kHead + "client: A\nphase: x\nphase_entered: 2024-06-01\n---\n");
        // Here the folder can be entered and the index is visible, but opening it fails.
        fs::permissions(projects / "locked" / "index.md", fs::perms::none);
        index_at(projects, "shut", kHead + "client: A\nphase: x\nphase_entered: 2024-06-01\n---\n");
        // Read permission without search permission: the folder's names can be listed, but nothing
        // inside can be examined or opened. The index therefore fails one step earlier than in
        // `locked`.
        fs::permissions(projects / "shut", fs::perms::owner_read);
      },
      "vault");
  // Without search permission the folder's content could not be deleted when the temporary folder
  // is cleaned up. A failed assertion in the helper returns only from the helper, so this line
  // still runs. `locked` needs no such step, because deleting a file depends on its folder's mode.
  fs::permissions(root() / "vault" / "projects" / "shut", fs::perms::owner_all);
}

// Whether a folder holds an overlay is told as the overlay's reader would
// find one: a link is followed, a folder or an unreadable file is one.
TEST_F(ProjectListing, SaysWhichFoldersHoldNoOverlay) {
  const fs::path projects = root() / "projects";
  const std::string index = kHead + "client: A\nphase: x\nphase_entered: 2024-06-01\nworkflow_ref: brief@v1\n---\n";
  struct Overlay {
    const char* slug;
    std::function<void(const fs::path& folder)> make;
    // The value expected in `without_overlay`: true where a reader following the path would find
    // nothing.
    bool without;
  };
  const fs::path overlay = orvik::workflow::OVERRIDE_FILENAME;
  const Overlay overlays[] = {
      {"absent", [](const fs::path&) {}, true},
      {"present", [&](const fs::path& folder) { write_file(folder / overlay, "---\noverride_version: v1\n---\n"); },
       false},
      {"unreadable",
       [&](const fs::path& folder) {
         write_file(folder / overlay, "---\noverride_version: v1\n---\n");
         // Takes away access to the content only. The file still shows up in its folder, so it
         // counts as an overlay and its reader is left to meet the error.
         fs::permissions(folder / overlay, fs::perms::none);
       },
       false},
      {"a folder", [&](const fs::path& folder) { fs::create_directories(folder / overlay); }, false},
      {"a link", [&](const fs::path& folder) {
         write_file(folder / "elsewhere.md", "---\noverride_version: v1\n---\n");
         fs::create_symlink("elsewhere.md", folder / overlay);
       },
       false},
      {"a dangling link", [&](const fs::path& folder) { fs::create_symlink("nowhere.md", folder / overlay); }, true},
  };
  for (const auto& each : overlays) {
    index_at(projects, each.slug, index);
    each.make(projects / each.slug);
  }
  const auto listed = orvik::project::list_listed_projects(root());
  // One entry per row: whatever stands in the overlay's place, the project itself must stay
  // listed.
  ASSERT_EQ(listed.size(), std::size(overlays));
  for (const auto& each : overlays) {
    SCOPED_TRACE(each.slug);
    // Looked up by slug because the listing has an order of its own, which need not be that of the
    // table.
    const auto found = std::find_if(listed.begin(), listed.end(),
                                    [&](const ListedProject& project) { return project.meta.slug == each.slug; });
    ASSERT_NE(found, listed.end());
    EXPECT_EQ(found->without_overlay, each.without);
    // Checks the table against the file system as well. `fs::exists` follows links, so it is false
    // for the dangling one, and it needs no read permission on the file, so it is true for the
    // unreadable one.
    EXPECT_EQ(found->without_overlay, !fs::exists(projects / each.slug / overlay));
  }
}

TEST_F(ProjectListing, ListsNothingWithoutAProjectsFolder) {
  EXPECT_TRUE(orvik::project::list_listed_projects(root()).empty());
  // A plain file in the folder's place must give an empty list too, not an error from trying to
  // iterate over it.
  write_file(root() / "projects", "not a folder");
  EXPECT_TRUE(orvik::project::list_listed_projects(root()).empty());
}

}  // namespace
