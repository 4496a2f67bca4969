/*
 * Pins down how project folders are read, listed, created, updated, advanced and deleted, down to
 * the exact bytes of `index.md` and `events.md`. Tests build folders under a temporary root, call
 * the model and then compare the returned `ProjectMeta`, the files on disk, or both. Calls that
 * must refuse are checked for their error and mostly also for leaving the files as they were. The
 * exact texts are part of the contract: a change in key order, quoting or message wording fails
 * here.
 */
#include "project/project_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>

#include "core/errors.h"
#include "core/logging.h"
#include "project/project_events.h"
#include "support/caught_error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::project;
using namespace orvik::project::detail;
using orvik::core::AlreadyExistsError;
using orvik::core::Date;
using orvik::core::InvalidInputError;
using orvik::core::List;
using orvik::core::Mapping;
using orvik::core::NotFoundError;
using orvik::core::Value;
using orvik::testing::caught;
using orvik::testing::error_message;
using orvik::testing::read_file;
using orvik::testing::write_file;

// `list_projects` passes over an index without this tag, while reading, updating and advancing
// work without it, which is why several tests below leave it out.
constexpr std::string_view kTagged = "tags: [ai-translator-project]\n";

// The local date, as creating and advancing write it to `phase_entered`. The stamps in the event
// log are UTC instead, so the two can name different days.
std::string today_text() {
  return orvik::core::format_date(orvik::core::local_date());
}

// Every path under `folder` with the content of each file, to show that a
// refused call changed nothing.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // `is_regular_file` follows links, so links are ruled out separately. They appear by path with
    // empty content, and a dangling one or one that leads elsewhere is not read.
    const bool is_file = entry.is_regular_file() && !entry.is_symlink();
    entries.emplace_back(entry.path().string(), is_file ? read_file(entry.path()) : "");
  }
  // Directory iteration has no fixed order; sorting lets two snapshots be compared directly. The
  // folder passed in is not an entry itself.
  std::sort(entries.begin(), entries.end());
  return entries;
}

class ProjectModel : public orvik::testing::TempDirTest {
 protected:
  fs::path project(const std::string& slug) const { return root() / "projects" / slug; }

  // `yaml` must end with a line break, because the closing `---` is joined straight onto it.
  // Returns the project folder, not the index, ready to be handed to the model's functions.
  fs::path write_index(const std::string& slug, const std::string& yaml,
                       const std::string& body = "") {
    write_file(project(slug) / "index.md", "---\n" + yaml + "---\n" + body);
    return project(slug);
  }
};

// The metadata that the smallest valid index in the `acme` folder yields. `change` sets just what
// a case expects to differ, so members it does not touch are checked to have kept their defaults.
ProjectMeta acme(std::function<void(ProjectMeta&)> change = {}) {
  ProjectMeta meta;
  meta.slug = "acme";
  meta.client = "Acme";
  meta.phase = "stg::01-intake";
  meta.phase_entered = Date{2025, 3, 14};
  if (change) change(meta);
  return meta;
}

// The first four cases give the same date in different spellings. The time in `2025-03-14
// 23:30:00` is dropped without moving the day, and digits without dashes are accepted only in
// quotes, as the next test shows for the bare number.
TEST_F(ProjectModel, ReadsIndexValuesByTheParsingRules) {
  const std::string head = "client: Acme\nphase: stg::01-intake\n";
  const std::string dated = head + "phase_entered: 2025-03-14\n";
  const struct {
    std::string yaml;
    ProjectMeta expected;
  } cases[] = {
      {head + "phase_entered: 2025-03-14\n", acme()},
      {head + "phase_entered: '2025-03-14'\n", acme()},
      {head + "phase_entered: '20250314'\n", acme()},
      {head + "phase_entered: 2025-03-14 23:30:00\n", acme()},
      {"client: 42\nphase: closed\nphase_entered: 2025-03-14\n", acme([](auto& m) {
         // An unquoted number is taken over as its text, so a client called 42 is not an error.
         m.client = "42";
         m.phase = "closed";
       })},
      {dated + "open_gaps: '3'\nopen_cycles: null\n", acme([](auto& m) { m.open_gaps = 3; })},
      {dated + "open_gaps: 2.9\nopen_cycles: -2.9\n", acme([](auto& m) {
         // Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2, not -3. Negative
         // counters are kept as they are.
         m.open_gaps = 2;
         m.open_cycles = -2;
       })},
      {dated + "open_gaps: true\nopen_cycles: ''\n", acme([](auto& m) { m.open_gaps = 1; })},
      {dated + "last_event: null\nspec_link: 42\nworkflow_ref: brief@v2\n", acme([](auto& m) {
         // `last_event: null` leaves the member unset, just as if the key were absent, while the
         // number in `spec_link` turns into text.
         m.spec_link = "42";
         m.workflow_ref = "brief@v2";
       })},
      {dated + "bit_us_tags: [1, b]\n", acme([](auto& m) {
         // List elements become text one by one. A value of the wrong shape is ignored rather than
         // refused: in the next case a single word in place of the tag list, and a list in place
         // of the stage inputs, leave both empty.
         m.bit_us_tags = {"1", "b"};
       })},
      {dated + "bit_us_tags: single\nstage_inputs: [a]\n", acme()},
      {dated + "stage_inputs:\n  stg::01-a:\n    name: Acme\n    count: 3\n  stg::02-b: text\n",
       acme([](auto& m) {
         // The number 3 is stored as text, and `stg::02-b` is dropped because its value is not a
         // mapping.
         m.stage_inputs = {{"stg::01-a", {{"name", "Acme"}, {"count", "3"}}}};
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    // Each case overwrites the same folder, since the slug in the result comes from the folder's
    // name. The body below the front matter must have no effect.
    EXPECT_EQ(read_project(write_index("acme", c.yaml, "# Acme\n")), c.expected);
  }
}

// Values are quoted in the messages by their type: a text in single quotes, the unquoted 20250314
// as a bare number, a missing value as None. In the decoding case the bad byte is at position 12,
// after the 4 bytes of the opening line and the 8 of `client: `. The last two messages do not
// carry the path of the index, unlike the ones above them.
TEST_F(ProjectModel, MalformedIndexesFailWithTheirMessages) {
  const std::string index = (project("acme") / "index.md").string();
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"---\nphase: x\nphase_entered: 2025-03-14\n---\n",
       index + ": missing required frontmatter field 'client'"},
      {"---\nclient: Acme\nphase_entered: 2025-03-14\n---\n",
       index + ": missing required frontmatter field 'phase'"},
      {"---\nclient: Acme\nphase: x\nphase_entered: 14.03.2025\n---\n",
       index + ": phase_entered not ISO date: '14.03.2025'"},
      {"---\nclient: Acme\nphase: x\n---\n", index + ": missing or invalid `phase_entered`: None"},
      {"---\nclient: Acme\nphase: x\nphase_entered: 20250314\n---\n",
       index + ": missing or invalid `phase_entered`: 20250314"},
      {"---\nclient: Acme\nphase: x\nphase_entered: [1, a]\n---\n",
       index + ": missing or invalid `phase_entered`: [1, 'a']"},
      {"---\nclient: Acme\nphase: x\nphase_entered: 2025-03-14\nopen_gaps: many\n---\n",
       index + ": invalid `open_gaps`: 'many'"},
      {"---\nclient: Acme\nphase: x\nphase_entered: 2025-03-14\nopen_cycles: [1]\n---\n",
       index + ": invalid `open_cycles`: [1]"},
      {"---\nclient: \xff\n---\n",
       "'utf-8' codec can't decode byte 0xff in position 12: invalid start byte"},
      {"---\n- a\n---\n", "front matter is not a mapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(project("acme") / "index.md", c.text);
    EXPECT_EQ(error_message<InvalidInputError>([&] { read_project(project("acme")); }), c.message);
  }
}

TEST_F(ProjectModel, OperationsOnAFolderWithoutIndexFailWithNotFound) {
  fs::create_directories(project("empty"));
  fs::create_directories(project("odd") / "index.md");  // a folder, not a file
  for (const char* slug : {"empty", "odd", "missing"}) {
    SCOPED_TRACE(slug);
    const fs::path index = project(slug) / "index.md";
    // All three calls must report the missing index the same way, whether the folder is empty, has
    // a folder by that name or does not exist at all.
    const std::vector<std::function<void()>> calls = {
        [&] { read_project(project(slug)); },
        [&] {
          update_index_fields(project(slug), Mapping{{"client", "X"}});
        },
        [&] { advance_phase(project(slug), "stg::02", "Done", "Sam"); },
    };
    for (const auto& call : calls) {
      const auto error = caught<NotFoundError>(call);
      ASSERT_TRUE(error) << "no NotFoundError";
      // The error carries the path of the index, even when the whole project folder is missing.
      EXPECT_EQ(error->path(), index);
    }
  }
  // Deleting works on the folder as a whole, so it is tried only where there is no folder to move.
  EXPECT_THROW(delete_project(project("missing")), NotFoundError);
}

TEST_F(ProjectModel, ListsTaggedProjectsLatestPhaseFirstAndSkipsTheRest) {
  const auto tagged = [&](const std::string& slug, const std::string& date) {
    write_index(slug, std::string(kTagged) + "client: C\nphase: p\nphase_entered: " + date + "\n");
  };
  tagged("bravo", "2025-03-10");
  tagged("alpha", "2025-03-10");
  tagged("charlie", "'2025-03-12'");
  // This one and the tombstone below carry the latest date, so they would head the list if a
  // leading dot did not keep them out.
  tagged(".hidden", "2025-04-01");
  tagged(".deleted-echo-20250301T000000Z-abcdef", "2025-04-01");
  // The tag given as a single text instead of a list counts as well.
  write_index("delta",
              "tags: ai-translator-project\nclient: C\nphase: p\nphase_entered: 2025-03-01\n");
  // Left out without a warning: a project that lacks the tag is not malformed, it just is not
  // meant for this list.
  write_index("untagged", "tags: [other]\nclient: C\nphase: p\nphase_entered: 2025-04-01\n");
  write_index("broken", std::string(kTagged) + "client: C\nphase: p\nphase_entered: soon\n");
  // There is no tag here either, but the text cannot be decoded far enough to find that out, so
  // this one is reported.
  write_file(project("binary") / "index.md", "---\nclient: \xff\n---\n");
  fs::create_directories(project("no-index"));
  fs::create_directories(project("index-dir") / "index.md");
  write_file(project("file.md"), "---\nclient: C\n---\n");
  fs::create_symlink(root() / "nowhere", project("dangling"));
  write_file(root() / "elsewhere" / "index.md",
             std::string("---\n") + std::string(kTagged) +
                 "client: C\nphase: p\nphase_entered: 2025-02-01\n---\n");
  // A linked folder is listed under the name of the link, not as `elsewhere`.
  fs::create_directory_symlink(root() / "elsewhere", project("linked"));

  orvik::testing::LogCapture capture("project_model");
  std::vector<std::string> slugs;
  for (const auto& meta : list_projects(root())) slugs.push_back(meta.slug);

  // Latest date first, and slugs in ascending order within a date: `alpha` comes before `bravo`
  // although it was written after it.
  EXPECT_EQ(slugs, (std::vector<std::string>{"charlie", "alpha", "bravo", "delta", "linked"}));
  const std::string binary = (project("binary") / "index.md").string();
  const std::string broken = (project("broken") / "index.md").string();
  // Only the two unreadable indexes are reported, in order of folder name and not of creation.
  // Folders without an index file, the loose file and the dangling link are passed over silently.
  // The path appears twice for `broken` because the error text already starts with it, while the
  // decoding error has none.
  EXPECT_EQ(capture.warnings(),
            (std::vector<std::string>{
                "Skipping malformed project index " + binary +
                    ": 'utf-8' codec can't decode byte 0xff in position 12: invalid start byte",
                "Skipping malformed project index " + broken + ": " + broken +
                    ": phase_entered not ISO date: 'soon'"}));
}

TEST_F(ProjectModel, ListsNothingWithoutAProjectsFolder) {
  EXPECT_TRUE(list_projects(root()).empty());
  // Something that is not a folder under this name means no projects, not a failure.
  write_file(root() / "projects", "not a folder");
  EXPECT_TRUE(list_projects(root()).empty());
}

TEST_F(ProjectModel, CreateWritesOnlyTheIndex) {
  const ProjectMeta pinned =
      create_project(root(), "acme", "Acme: Ltd", "stg::01-intake", "brief@v1");
  // The client is quoted because a colon followed by a space would otherwise start a mapping, and
  // the date so that it reads back as text. The client also becomes the heading of the body.
  EXPECT_EQ(read_file(project("acme") / "index.md"),
            "---\ntags:\n- ai-translator-project\nclient: 'Acme: Ltd'\nphase: stg::01-intake\n"
            "phase_entered: '" +
                today_text() +
                "'\nopen_gaps: 0\nopen_cycles: 0\n"
                "workflow_ref: brief@v1\n---\n\n# Acme: Ltd\n");
  // What creation returns must equal what a later read finds, so callers can go on with it without
  // reading the index again.
  EXPECT_EQ(pinned, read_project(project("acme")));
  EXPECT_EQ(pinned.workflow_ref, "brief@v1");

  const ProjectMeta unpinned = create_project(root(), "beta", "Beta", "stg::01-intake");
  EXPECT_EQ(unpinned, read_project(project("beta")));
  // Without a workflow reference the key is left out altogether instead of being written with an
  // empty value.
  EXPECT_EQ(read_file(project("beta") / "index.md").find("workflow_ref"), std::string::npos);
  EXPECT_EQ(snapshot(project("beta")).size(), 1u);  // no events.md, no notes.md
}

TEST_F(ProjectModel, CreateRefusesTakenPathsAndUnsafeSlugsWithoutWriting) {
  write_file(project("taken") / "notes.md", "mine");
  write_file(project("plain"), "a file");
  // A dangling link: a plain existence check follows it and reports the name as free, yet the name
  // is taken and must be refused.
  fs::create_symlink(root() / "target", project("ghost"));
  const auto before = snapshot(root());

  for (const std::string slug : {"taken", "plain", "ghost"}) {
    SCOPED_TRACE(slug);
    const auto error = caught<AlreadyExistsError>([&] { create_project(root(), slug, "C", "p"); });
    ASSERT_TRUE(error) << "no AlreadyExistsError";
    EXPECT_EQ(error->path(), project(slug));
  }
  // The last slug needs its explicit length, since a string built from the bare literal would end
  // at the zero byte and become a plain `a`. The backslash is refused even on systems where it is
  // an ordinary character in a file name.
  for (const std::string& slug : std::vector<std::string>{"", ".", "..", ".hidden", "../escape",
                                                          "a/b", "a\\b", std::string("a\0b", 3)}) {
    SCOPED_TRACE(slug);
    EXPECT_THROW(create_project(root(), slug, "C", "p"), InvalidInputError);
  }
  // Covers the whole root and not just the projects folder, so a file that `../escape` put beside
  // it would show up.
  EXPECT_EQ(snapshot(root()), before);
}

// A crash during creation must never block a slug: the project appears whole
// or not at all, and what an interrupted creation left is cleared away.
TEST_F(ProjectModel, CreationLeavesNothingHalfMadeAndTakesOverWhatACrashLeft) {
  // One minute past the age limit, so the folder counts as abandoned however quickly the test
  // runs.
  const auto stale = fs::file_time_type::clock::now() - STALE_TEMPORARY_AGE - std::chrono::minutes(1);
  fs::create_directories(project("zz"));
  write_file(project("zz") / "index.md.tmp", "");  // left by an older way of creating
  write_file(project("kept") / "index.md.tmp", "");
  // The one difference from `zz`: somebody's own file beside the leftover. This folder must not be
  // taken over, and its file has to survive the refusal.
  write_file(project("kept") / "draft.md", "mine");
  write_file(project(".old.creating-1a2b") / "index.md", "---\nclient: Old\n---\n");
  // Has to follow the write above, because adding a file to a folder renews the folder's
  // modification time.
  fs::last_write_time(project(".old.creating-1a2b"), stale);
  write_file(project(".new.creating-3c4d") / "index.md", "---\nclient: New\n---\n");

  create_project(root(), "zz", "Zed", "p");
  EXPECT_EQ(read_project(project("zz")).client, "Zed");
  EXPECT_FALSE(fs::exists(project("zz") / "index.md.tmp"));
  EXPECT_THROW(create_project(root(), "kept", "K", "p"), AlreadyExistsError);
  EXPECT_EQ(read_file(project("kept") / "draft.md"), "mine");

  const auto projects = list_projects(root());
  // `kept` has no index and the `.creating-` folders are hidden, so `zz` is the only project.
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].slug, "zz");
  // The stale hidden folder was swept; one that may still be in the making stays.
  EXPECT_FALSE(fs::exists(project(".old.creating-1a2b")));
  EXPECT_TRUE(fs::exists(project(".new.creating-3c4d")));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root() / "projects")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // The full set of names also shows that the successful creation and the refused one left no
  // temporary folder of their own.
  EXPECT_EQ(names, (std::vector<std::string>{".new.creating-3c4d", "kept", "zz"}));
}

TEST_F(ProjectModel, UpdateMergesFieldsKeepingUnknownKeysAndBody) {
  write_index("acme",
              "tags: [ai-translator-project]\nclient: Acme\nphase: stg::01-intake\n"
              "phase_entered: 2025-03-14\nreviewer: Sam\nworkflow_ref: brief@v1\nflag: yes\n",
              "\n# Acme\n\nNotes typed by hand.\n");

  Mapping inputs{{"stg::01-intake", Mapping{{"topic", "Tax"}}}};
  // The merge goes key by key: a null value removes the key, an existing key changes in place, and
  // a new one is added at the end.
  const ProjectMeta updated = update_index_fields(
      project("acme"),
      Mapping{{"workflow_ref", nullptr}, {"client", "Acme AG"}, {"stage_inputs", inputs}});

  // The front matter is written anew, so the bracketed tag list turns into a block list. Values
  // that were not touched keep their form, with the date still unquoted and `flag: yes` not turned
  // into `true`, and the body stays as it was byte for byte.
  EXPECT_EQ(read_file(project("acme") / "index.md"),
            "---\ntags:\n- ai-translator-project\nclient: Acme AG\nphase: stg::01-intake\n"
            "phase_entered: 2025-03-14\nreviewer: Sam\nflag: yes\nstage_inputs:\n"
            "  stg::01-intake:\n    topic: Tax\n---\n\n# Acme\n\nNotes typed by hand.\n");
  EXPECT_EQ(updated, acme([](auto& m) {
              m.client = "Acme AG";
              m.stage_inputs = {{"stg::01-intake", {{"topic", "Tax"}}}};
            }));
}

TEST_F(ProjectModel, UpdateRewritesWithoutChangesAndWritesBeforeReportingAMalformedResult) {
  write_index("acme", "{client: Acme, phase: p, phase_entered: 2025-03-14}\n");
  // Removing a key that is not there changes no value, yet the file is rewritten: the braces give
  // way to one key per line.
  update_index_fields(project("acme"), Mapping{{"absent", nullptr}});
  EXPECT_EQ(read_file(project("acme") / "index.md"),
            "---\nclient: Acme\nphase: p\nphase_entered: 2025-03-14\n---\n");

  EXPECT_EQ(error_message<InvalidInputError>([&] {
              update_index_fields(project("acme"), Mapping{{"phase_entered", "soon"}});
            }),
            (project("acme") / "index.md").string() + ": phase_entered not ISO date: 'soon'");
  // The update is written first and only then read back and checked, so after this error the new
  // value is already on disk. A caller must not take the error as a sign that nothing changed.
  EXPECT_NE(read_file(project("acme") / "index.md").find("phase_entered: soon"), std::string::npos);
}

TEST_F(ProjectModel, MutationsLeaveAnUnreadableIndexUntouched) {
  // One text fails while decoding, the other while parsing. Either way there is nothing to merge
  // into, so writing would lose what the user has in the file.
  for (const std::string text : {"---\nclient: \xff\n---\n", "---\nclient: [unclosed\n---\n"}) {
    SCOPED_TRACE(text);
    write_file(project("acme") / "index.md", text);
    EXPECT_THROW(update_index_fields(project("acme"), Mapping{{"client", "X"}}), InvalidInputError);
    EXPECT_THROW(advance_phase(project("acme"), "p2", "Done", "Sam"), InvalidInputError);
    EXPECT_EQ(read_file(project("acme") / "index.md"), text);
    // Advancing has to read the index before it logs anything; otherwise the log would record a
    // phase change that did not take place.
    EXPECT_FALSE(fs::exists(project("acme") / "events.md"));
  }
}

// The entry's stamp, checked for its form, then replaced so that the rest
// can be compared byte for byte.
std::string without_stamps(const std::string& log) {
  // Whole seconds with a closing Z. A stamp in any other form is not replaced, and the comparison
  // with the expected text then fails.
  static const std::regex stamp(R"(\*\*\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\*\*)");
  return std::regex_replace(log, stamp, "**STAMP**");
}

TEST_F(ProjectModel, AdvanceRecordsThePhaseChangeInIndexAndEventLog) {
  write_index("acme",
              std::string(kTagged) +
                  "client: Acme\nphase: stg::01-intake\nphase_entered: 2025-03-14\n"
                  "reviewer: Sam\n",
              "\n# Acme\n\nHand notes.\n");

  const ProjectMeta advanced =
      advance_phase(project("acme"), "stg::02-draft", "Intake reviewed", "Sam Reviewer");
  // `phase` and `phase_entered` change in their old places, the missing `last_event` goes to the
  // end, and the unknown key and the body are kept.
  EXPECT_EQ(read_file(project("acme") / "index.md"),
            "---\ntags:\n- ai-translator-project\nclient: Acme\nphase: stg::02-draft\n"
            "phase_entered: '" +
                today_text() +
                "'\nreviewer: Sam\nlast_event: Intake reviewed\n"
                "---\n\n# Acme\n\nHand notes.\n");
  EXPECT_EQ(advanced.phase, "stg::02-draft");
  EXPECT_EQ(advanced.last_event, "Intake reviewed");

  const std::string first = read_file(project("acme") / "events.md");
  // The first entry creates the log, with a title that uses the client's name from the index.
  EXPECT_EQ(without_stamps(first),
            "# Events \u2014 Acme\n\n"
            "- **STAMP** \u00b7 stg::01-intake \u2192 stg::02-draft \u00b7 Sam Reviewer \u00b7 "
            "Intake reviewed\n");

  advance_phase(project("acme"), "closed", "Delivered", "Kim");
  const std::string second = read_file(project("acme") / "events.md");
  // The earlier text must be an unchanged prefix, stamps included, so the log grows only at its
  // end. Comparing the rest by itself shows that no second title is written.
  EXPECT_TRUE(second.starts_with(first));
  EXPECT_EQ(without_stamps(second.substr(first.size())),
            "- **STAMP** \u00b7 stg::02-draft \u2192 closed \u00b7 Kim \u00b7 Delivered\n");
}

TEST_F(ProjectModel, AdvanceFromAnIndexWithoutPhaseLogsTheNewPhaseAlone) {
  // Reading this index as a project would fail for want of a phase, but advancing supplies one and
  // goes through. With no earlier phase to name, the entry leaves out the arrow.
  write_index("acme", "client: Acme\nphase_entered: 2025-03-14\n");
  advance_phase(project("acme"), "stg::01-intake", "Started", "Sam");
  EXPECT_EQ(
      without_stamps(read_file(project("acme") / "events.md")),
      "# Events \u2014 Acme\n\n- **STAMP** \u00b7 stg::01-intake \u00b7 Sam \u00b7 Started\n");
}

TEST_F(ProjectModel, AdvanceRefusesABlankApproverBeforeTouchingFiles) {
  write_index("acme", "client: Acme\nphase: p\nphase_entered: 2025-03-14\n");
  const auto before = snapshot(root());
  // Spaces alone count as blank. The snapshot afterwards shows that neither the index nor the log
  // was written before the check.
  for (const std::string approver : {"", "  "}) {
    EXPECT_EQ(error_message<InvalidInputError>(
                  [&] { advance_phase(project("acme"), "p2", "Done", approver); }),
              "approver is required so the events log has attribution");
  }
  EXPECT_EQ(snapshot(root()), before);
}

TEST_F(ProjectModel, EventEntriesAreSingleLinesAppendedAfterEarlierOnes) {
  using namespace std::chrono;
  // The extra 900 milliseconds show that the stamp is cut to whole seconds: 09:26:53.9 is logged
  // as 09:26:53, not rounded up to 54.
  const auto at =
      sys_days{year{2025} / 3 / 14} + hours{9} + minutes{26} + seconds{53} + milliseconds{900};
  const struct {
    std::string existing;  // empty: no events.md yet
    std::string previous, summary;
    // The entry must start on a line of its own, so a log saved without a final line break gets
    // one first, and an existing log gets no title added. Line breaks in the summary become single
    // spaces, with `\r\n` counting as one break: `two\nlines\r\nhere` turns into `two lines here`.
    std::string expected;
  } cases[] = {
      {"", "", "Started",
       "# Events \u2014 Acme\n\n- **2025-03-14T09:26:53Z** \u00b7 a \u00b7 Sam \u00b7 Started\n"},
      {"# Events \u2014 Acme\n\n- old\n", "a", "Next",
       "# Events \u2014 Acme\n\n- old\n- **2025-03-14T09:26:53Z** \u00b7 a \u2192 b \u00b7 Sam "
       "\u00b7 Next\n"},
      {"- saved without final newline", "a", "two\nlines\r\nhere",
       "- saved without final newline\n"
       "- **2025-03-14T09:26:53Z** \u00b7 a \u2192 b \u00b7 Sam \u00b7 two lines here\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The cases share one file, and the first needs to find none.
    fs::remove(root() / "events.md");
    if (!c.existing.empty()) write_file(root() / "events.md", c.existing);
    _append_event(root(), "Acme", c.previous, c.previous.empty() ? "a" : "b", "Sam", c.summary, at);
    EXPECT_EQ(read_file(root() / "events.md"), c.expected);
  }
}

TEST_F(ProjectModel, EventLogBehindADanglingLinkIsNotCreatedElsewhere) {
  fs::create_directories(project("acme"));
  // Opening this link to append would follow it and create `outside.md` in the root, outside the
  // project folder.
  fs::create_symlink(root() / "outside.md", project("acme") / "events.md");
  EXPECT_THROW(_append_event(project("acme"), "Acme", "a", "b", "Sam", "x"), InvalidInputError);
  EXPECT_FALSE(fs::exists(root() / "outside.md"));
}

TEST_F(ProjectModel, DeleteMovesTheFolderToAFreshTombstoneEachTime) {
  create_project(root(), "acme", "Acme", "p");
  write_file(project("acme") / "notes.md", "keep me");
  const fs::path first = delete_project(project("acme"));

  // The deletion time in UTC and six hex digits. The leading dot keeps the tombstone out of the
  // listing.
  static const std::regex tombstone(R"(\.deleted-acme-\d{8}T\d{6}Z-[0-9a-f]{6})");
  EXPECT_TRUE(std::regex_match(first.filename().string(), tombstone)) << first;
  // The folder is moved within the projects folder with its content intact, so nothing is erased.
  EXPECT_EQ(first.parent_path(), root() / "projects");
  EXPECT_EQ(read_file(first / "notes.md"), "keep me");
  EXPECT_FALSE(fs::exists(project("acme")));
  EXPECT_THROW(delete_project(project("acme")), NotFoundError);

  create_project(root(), "acme", "Acme", "p");
  // With a trailing separator the last component of the path is empty, so the slug in the
  // tombstone's name must still come out as `acme`.
  const fs::path second = delete_project(project("acme") / "");  // trailing separator
  EXPECT_TRUE(std::regex_match(second.filename().string(), tombstone)) << second;
  // Both deletions can fall within the same second, in which case only the hex digits keep the
  // second from colliding with the first.
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::is_directory(first));
  EXPECT_TRUE(fs::is_directory(second));
  EXPECT_TRUE(list_projects(root()).empty());
}

}  // namespace
