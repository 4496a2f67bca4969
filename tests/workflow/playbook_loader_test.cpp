/*
 * Checks the way from a folder of skills to the text of a prompt: finding playbook folders,
 * reading their front matter into stages, and resolving a reference of the form file#anchor to a
 * section of a Markdown file. Discovery looks at names and files, loading judges the content, and
 * the start-up choice joins the two by passing over what does not load. Bad input is expected to
 * end in InvalidInputError with an exact message, so most failure cases compare the whole text.
 */
#include "workflow/playbook_loader.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/caught_error.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::workflow;
using namespace orvik::workflow::detail;
using orvik::core::InvalidInputError;
using orvik::testing::error_message;
using orvik::testing::write_file;

// The two stages differ on purpose: the first leaves out is_gate and names a template, the second
// has a number as id, an empty template reference and a gate. The title under workflow is not read
// into the playbook.
constexpr const char* kValidSkill =
    "---\n"
    "name: playbook-client-brief\n"
    "description: From first call to signed brief\n"
    "workflow_schema_version: 1\n"
    "workflow:\n"
    "  title: ignored\n"
    "  stages:\n"
    "    - id: intake\n"
    "      title: Intake\n"
    "      input: ''\n"
    "      output: intake.md\n"
    "      prompt_ref: claude-ai/prompts.md#1-intake\n"
    "      template_ref: templates/intake.md\n"
    "    - id: 7\n"
    "      title: QA review\n"
    "      input: intake.md\n"
    "      output: qa.md\n"
    "      prompt_ref: claude-ai/prompts.md#2-qa\n"
    "      template_ref: ''\n"
    "      is_gate: true\n"
    "---\n"
    "# Client brief\n\nThe skill's own text.\n";

// The block needs four spaces of indent to sit under stages and a line break at its end, since the
// closing marker follows directly.
std::string skill_with_stages(const std::string& stages_block) {
  return "---\nworkflow_schema_version: 1\nworkflow:\n  stages:\n" + stages_block + "---\n";
}

class Playbooks : public orvik::testing::TempDirTest {
 protected:
  fs::path skills() const { return root() / "skills"; }
  // Returns the path of the skill file, not of its folder. Installing under the same name again
  // replaces the text, which the start-up test relies on.
  fs::path install(const std::string& folder, const std::string& text) const {
    write_file(skills() / folder / "SKILL.md", text);
    return skills() / folder / "SKILL.md";
  }
  static std::string load_error(const fs::path& file) {
    return error_message<InvalidInputError>([&] { load_playbook(file); });
  }
};

// A folder counts when its name starts with "playbook-" and it holds a SKILL.md. So my-playbook,
// plain playbook, the half-installed folder and the file are passed over, while playbook-a is
// found although its text is no playbook: discovery does not judge content.
TEST_F(Playbooks, DiscoveryFindsPlaybookFoldersWithASkillFileInNameOrder) {
  // The skills folder does not exist yet, which gives an empty list and no error.
  EXPECT_TRUE(discover_playbooks(skills()).empty());
  install("playbook-b", "b");
  install("playbook-a", "not even front matter");
  install("my-playbook", kValidSkill);
  install("playbook", kValidSkill);
  fs::create_directories(skills() / "playbook-half-installed");
  write_file(skills() / "playbook-file", "a file, not a folder");

  EXPECT_EQ(discover_playbooks(skills()),
            (std::vector<fs::path>{skills() / "playbook-a" / "SKILL.md", skills() / "playbook-b" / "SKILL.md"}));
  EXPECT_EQ(skill_folder_name(skills() / "playbook-a" / "SKILL.md"), "playbook-a");
  EXPECT_EQ(find_playbook(skills(), "playbook-b"), skills() / "playbook-b" / "SKILL.md");
  // The full folder name is needed; the part after the prefix does not match.
  EXPECT_EQ(find_playbook(skills(), "b"), std::nullopt);
  EXPECT_EQ(find_playbook(skills(), "playbook-half-installed"), std::nullopt);
}

TEST_F(Playbooks, LoadingReadsStagesInOrderWithTextValuesAndDefaults) {
  const fs::path file = install("playbook-client-brief", kValidSkill);
  const Playbook playbook = load_playbook(file);
  EXPECT_EQ(playbook.name, "playbook-client-brief");
  EXPECT_EQ(playbook.description, "From first call to signed brief");
  EXPECT_EQ(playbook.schema_version, 1);
  // The path is kept as it was given, so it can be compared with the one install returned.
  EXPECT_EQ(playbook.source_path, file);
  ASSERT_EQ(playbook.stages.size(), 2u);
  EXPECT_EQ(playbook.stages[0], (PlaybookStage{"intake", "Intake", "", "intake.md", "claude-ai/prompts.md#1-intake",
                                               "templates/intake.md", false}));
  // Values are taken as text; an empty template reference counts as none.
  EXPECT_EQ(playbook.stages[1], (PlaybookStage{"7", "QA review", "intake.md", "qa.md", "claude-ai/prompts.md#2-qa",
                                               std::nullopt, true}));

  // Without a name in the front matter the folder name is used, and an empty list of stages is
  // valid.
  const Playbook bare = load_playbook(install("playbook-bare", skill_with_stages("    []\n")));
  EXPECT_EQ(bare.name, "playbook-bare");
  EXPECT_EQ(bare.description, "");
  EXPECT_TRUE(bare.stages.empty());
}

TEST_F(Playbooks, InvalidSkillFilesNameTheFileAndTheFault) {
  const std::string stage =
      "    - id: a\n      title: A\n      input: ''\n      output: a.md\n      prompt_ref: p.md#a\n";
  struct Case {
    std::string text;
    std::string message;  // after "<path>: "
  };
  // The version is compared with its type: '1' in quotes is text, so it is refused and shown with
  // its quotes. A stage without both title and prompt_ref is reported for title, the earlier
  // field. One bad entry after a good stage still fails the whole file.
  const Case cases[] = {
      {"---\nname: x\n---\n", "missing `workflow_schema_version` \xe2\x80\x94 not a playbook"},
      {"No front matter at all.\n", "missing `workflow_schema_version` \xe2\x80\x94 not a playbook"},
      {"---\nworkflow_schema_version: 2\nworkflow:\n  stages: []\n---\n",
       "unsupported workflow_schema_version 2 (this app supports 1)"},
      {"---\nworkflow_schema_version: '1'\nworkflow:\n  stages: []\n---\n",
       "unsupported workflow_schema_version '1' (this app supports 1)"},
      {"---\nworkflow_schema_version: 1\n---\n", "missing `workflow.stages` block"},
      {"---\nworkflow_schema_version: 1\nworkflow: stages\n---\n", "missing `workflow.stages` block"},
      {"---\nworkflow_schema_version: 1\nworkflow:\n  title: x\n---\n", "missing `workflow.stages` block"},
      {"---\nworkflow_schema_version: 1\nworkflow:\n  stages:\n    a: b\n---\n", "`workflow.stages` must be a list"},
      {skill_with_stages(stage + "    - intake\n"), "each stage must be a mapping, got str"},
      {skill_with_stages("    - id: a\n      input: ''\n      output: ''\n"), "stage missing required field 'title'"},
      {skill_with_stages("    - id: a\n      title: A\n      input: ''\n      output: a.md\n"),
       "stage missing required field 'prompt_ref'"},
  };
  const fs::path file = skills() / "playbook-x" / "SKILL.md";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(file, c.text);
    EXPECT_EQ(load_error(file), file.string() + ": " + c.message);
  }

  write_file(file, "---\nworkflow_schema_version: 1\nworkflow: [unclosed\n---\n");
  // Finding the prefix at position 0 means that the message starts with it; what follows is the
  // YAML parser's own wording and is left open.
  EXPECT_EQ(load_error(file).rfind(file.string() + ": malformed YAML frontmatter: ", 0), 0u) << load_error(file);

  // The position counts bytes from the start of the file: the marker line takes 0 to 3, "name: " 4
  // to 9 and "caf" 10 to 12, so the bad byte is at 13. It opens a longer UTF-8 sequence, but a
  // line break follows.
  write_file(file, "---\nname: caf\xe9\n---\n");
  EXPECT_EQ(load_error(file),
            file.string() + ": 'utf-8' codec can't decode byte 0xe9 in position 13: invalid continuation byte");
  fs::remove(file);
  fs::create_directories(file);  // a folder where the file should be
  EXPECT_EQ(load_error(file).rfind(file.string() + ": cannot read", 0), 0u);
}

// The first by name wins, not the first installed. Breaking playbook-a moves the choice on to
// playbook-b, and breaking that too gives no playbook instead of an error.
TEST_F(Playbooks, TheStartUpPlaybookIsTheFirstThatLoads) {
  EXPECT_EQ(load_playbook_from_skills(skills()), std::nullopt);
  install("playbook-b", skill_with_stages("    []\n"));
  install("playbook-a", skill_with_stages("    []\n"));
  EXPECT_EQ(load_playbook_from_skills(skills())->name, "playbook-a");
  install("playbook-a", "---\nworkflow_schema_version: 2\n---\n");
  EXPECT_EQ(load_playbook_from_skills(skills())->name, "playbook-b");
  install("playbook-b", "---\n: [\n---\n");
  EXPECT_EQ(load_playbook_from_skills(skills()), std::nullopt);
}

// Letters are lowered, punctuation is dropped, runs of spaces, hyphens and underscores become one
// hyphen, and hyphens at the ends go. "C++ / Rust: a--b" thus gives c-rust-a-b, and "v1.2 (draft)"
// gives v12-draft, as the dot leaves no gap. Letters outside ASCII are kept, unlike in workflow
// ids. The split literals stop the hex escape from swallowing the "be" after it.
TEST(HeadingSlug, FollowsTheAnchorsMarkdownViewersGenerate) {
  const std::pair<const char*, const char*> cases[] = {
      {"3. Spec Drafter", "3-spec-drafter"},
      {"A - B", "a-b"},
      {"  Hello_World  ", "hello-world"},
      {"C++ / Rust: a--b", "c-rust-a-b"},
      {"\xc3\x9c" "berblick & Ziele", "\xc3\xbc" "berblick-ziele"},  // Überblick → überblick
      {"--x__", "x"},
      {"v1.2 (draft)", "v12-draft"},
      {"!!!", ""},
  };
  for (const auto& [heading, slug] : cases) {
    SCOPED_TRACE(heading);
    EXPECT_EQ(_slugify_heading(heading), slug);
  }
}

// A section starts after its heading and ends before the next heading of the same or a higher
// level. Two headings here share the slug 3-spec-drafter, and the earlier one must win although
// the later one has a higher level.
TEST(SectionExtraction, TakesTheFirstMatchingHeadingUpToTheNextOfItsLevel) {
  const std::string prompts =
      "# Prompts\n"
      "\n"
      "## 2. Intake\n"
      "Old intake.\n"
      "## 3. Spec Drafter\n"
      "\n"
      "   \n"
      "    Indented first line.\n"
      "### Inputs\n"
      "Deeper headings belong to the section.\n"
      "####### Seven marks are text\n"
      "#NoSpace is text\n"
      "\n"
      "## 4. Review\n"
      "Review.\n"
      "# 3. Spec drafter\n"
      "The second heading with that anchor.\n";
  // Blank lines at both ends are dropped, but the indent of the first line with text stays, since
  // it may carry meaning in Markdown. Seven marks, or a mark without a space after it, do not make
  // a heading.
  EXPECT_EQ(_extract_section(prompts, "3-spec-drafter", "p.md"),
            "    Indented first line.\n### Inputs\nDeeper headings belong to the section.\n"
            "####### Seven marks are text\n#NoSpace is text");
  // A top-level match runs to the end of the file.
  EXPECT_EQ(_extract_section("## Other\n# Last\nText\n## Sub\nMore\n\n", "last", "p.md"), "Text\n## Sub\nMore");
  // A heading followed directly by the next one is found and gives empty text, which differs from
  // a missing anchor.
  EXPECT_EQ(_extract_section("# Empty\n# Next\n", "empty", "p.md"), "");

  // Code fences are not tracked: a heading-like line inside one ends the section.
  const std::string fenced = "## Prompt\nBefore\n```\n# comment in a script\n```\nAfter\n";
  // The script comment reads as a level 1 heading, higher than the level 2 prompt, so the text
  // stops right after the opening fence.
  EXPECT_EQ(_extract_section(fenced, "prompt", "p.md"), "Before\n```");
  const std::string deeper = "## Prompt\nBefore\n```\n### deeper\n```\n";
  // Three marks are deeper than the prompt's two, so the same kind of line stays in the text.
  EXPECT_EQ(_extract_section(deeper, "prompt", "p.md"), "Before\n```\n### deeper\n```");

  // The last argument just names the source in the message; the text is passed in, so no such file
  // has to exist.
  EXPECT_EQ(error_message<InvalidInputError>([&] { _extract_section(prompts, "9-missing", "/repo/p.md"); }),
            "anchor '9-missing' not found in /repo/p.md");
}

class PromptResolution : public orvik::testing::TempDirTest {
 protected:
  fs::path repo() const { return root() / "lorebank"; }
  // The file outside has a heading that matches #secret, so the references to it below fail
  // because of where it lies, not for want of a file or an anchor. The link reaches that same file
  // from inside the repository.
  void SetUp() override {
    write_file(repo() / "claude-ai" / "prompts.md", "# Prompts\n## 1. Intake\nAsk the client.\n");
    write_file(root() / "outside.md", "# Secret\nNot for playbooks.\n");
    fs::create_symlink(root() / "outside.md", repo() / "link.md");
  }
  std::string error_of(const std::string& ref) const {
    return error_message<InvalidInputError>([&] { resolve_prompt(ref, repo()); });
  }
};

TEST_F(PromptResolution, AReferenceNamesAFileInsideTheRepositoryAndAHeading) {
  EXPECT_EQ(resolve_prompt("claude-ai/prompts.md#1-intake", repo()), "Ask the client.");
  // Only the first "#" splits.
  write_file(repo() / "notes.md", "# C# tips\nUse var.\n");
  // The slug drops the mark inside the heading, so "C# tips" answers to c-tips.
  EXPECT_EQ(resolve_prompt("notes.md#c-tips", repo()), "Use var.");

  const std::string target = (repo() / "claude-ai" / "missing.md").string();
  // Any file that cannot be used is reported as "prompts.md not found", whatever its name, with
  // the path as joined, so "../" stays visible. Joining an absolute path replaces the repository
  // path altogether, which is why that case needs refusing too. An empty file part leaves the
  // repository folder with a slash at its end.
  const std::pair<std::string, std::string> failures[] = {
      {"claude-ai/prompts.md", "prompt_ref missing `#anchor`: 'claude-ai/prompts.md'"},
      {"claude-ai/missing.md#x", "prompts.md not found at " + target},
      {"../outside.md#secret", "prompts.md not found at " + (repo() / "../outside.md").string()},
      {(root() / "outside.md").string() + "#secret", "prompts.md not found at " + (root() / "outside.md").string()},
      {"link.md#secret", "prompts.md not found at " + (repo() / "link.md").string()},
      {"claude-ai#x", "prompts.md not found at " + (repo() / "claude-ai").string()},
      {"#1-intake", "prompts.md not found at " + repo().string() + "/"},
      {"claude-ai/prompts.md#2-spec",
       "anchor '2-spec' not found in " + (repo() / "claude-ai" / "prompts.md").string()},
  };
  for (const auto& [ref, message] : failures) {
    SCOPED_TRACE(ref);
    EXPECT_EQ(error_of(ref), message);
  }
}

}  // namespace
