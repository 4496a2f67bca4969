/*
 * Checks the export of a markdown file to a Word document through a script run by uv, with a fake
 * uv standing in for the real converter. The fixture builds a vault with a project, a source file
 * and a repository holding the script; a test then installs the uv behaviour it needs and exports.
 * Success is judged by the returned path, the document's content and the arguments uv recorded,
 * failure by the text of the ExportError. Several tests also list the project folder, because a
 * half-written document must not stay behind. The conversion time limit is shared by the whole
 * process and is reset after each test.
 */
#include "desktop/word_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "setup/onboarding.h"
#include "support/caught_error.h"
#include "support/fake_desktop_programs.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::desktop;
using orvik::testing::FakeProgramFolder;
using orvik::testing::read_file;
using orvik::testing::write_file;

// Arguments: run --script <script> <input> <output> [--project-name <name>].
constexpr const char* WRITING_UV = R"(printf '%s\n' "$@" >> "$HERE/calls"; printf 'DOCX' > "$5")";

// The text says 180s even in tests that lower the limit to 300 milliseconds, so it does not follow
// the limit in force.
const std::string TIMEOUT_MESSAGE =
    "Conversion timed out after 180s. First-time runs download python-docx + markdown-it-py + lxml; "
    "if your network is slow, retry once the cache is warm.";

class WordExportTest : public orvik::testing::TempDirTest {
 protected:
  // Everything a successful export needs except uv. The failure tests start from this state and
  // delete one piece at a time.
  void SetUp() override {
    write_file(repository() / "claude-ai" / "prompts.md", "# prompts");
    write_file(script(), "# the real script is not run here");
    write_file(source(), "# Spec");
  }
  // The limit is set through a free function and outlives the fixture. Without the reset, a test's
  // 300 milliseconds would also apply to later tests, where a slow start of the shell could then
  // look like a timeout.
  void TearDown() override { set_conversion_time_limit(std::nullopt); }

  fs::path vault() const { return root() / "vault"; }
  fs::path repository() const { return vault() / "_system" / "repos" / "lorebank"; }
  fs::path script() const { return repository() / EXPORT_SKILL_SUBPATH; }
  fs::path project() const { return vault() / "projects" / "acme"; }
  fs::path source() const { return project() / "Spec.md"; }

  // Passes no output path, so the document has to land beside the source as Spec.docx.
  ExportResult export_source(std::optional<std::string> project_name = std::nullopt) const {
    return export_markdown_to_docx(source(), std::nullopt, project_name, vault());
  }

  // Gives the message of the ExportError, or "(nothing thrown)" if the export succeeds. A test
  // that only wants some failure compares against that text.
  std::string failure_of_export() const {
    return orvik::testing::error_message<ExportError>([this] { export_source(); });
  }

  // The order of a directory listing is unspecified, hence the sort. Names that begin with a dot
  // are listed too, which is what lets the tests notice a leftover temporary document.
  std::vector<std::string> project_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(project())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  FakeProgramFolder programs{root() / "bin"};
  // Keeps a repository path set in the environment of the machine from replacing the one inside
  // the test vault.
  orvik::testing::ScopedEnvironment no_repository_override{orvik::setup::KNOWLEDGE_REPO_ENV, std::nullopt};
};

TEST_F(WordExportTest, RunsTheScriptThroughUvAndPutsTheDocumentNextToItsSource) {
  programs.add("uv", WRITING_UV);
  const ExportResult result = export_source("Acme GmbH");
  EXPECT_EQ(result.output_path, project() / "Spec.docx");
  EXPECT_EQ(read_file(project() / "Spec.docx"), "DOCX");

  // The script writes a hidden sibling with the same ending, renamed over the target.
  std::vector<std::string> arguments;
  // The script printed one argument per line, so a project name with a space still counts as one.
  // The seven are run, --script, the script, the input, the output, --project-name and the name.
  std::istringstream calls(programs.record("calls"));
  for (std::string line; std::getline(calls, line);) arguments.push_back(line);
  // Stops the test here on a wrong count, because the lines below index into the list and would
  // run past its end.
  ASSERT_EQ(arguments.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.begin() + 4),
            (std::vector<std::string>{"run", "--script", script().string(), source().string()}));
  const fs::path written = arguments[4];
  // The temporary document has to be in the target's own folder: a rename there stays within one
  // file system and replaces the target in a single step.
  EXPECT_EQ(written.parent_path(), project());
  EXPECT_EQ(written.filename().string().front(), '.');
  // A file named just ".docx" has no extension for std::filesystem, so this also requires some
  // name between the leading dot and the ending.
  EXPECT_EQ(written.extension(), ".docx");
  EXPECT_EQ(std::vector<std::string>(arguments.begin() + 5, arguments.end()),
            (std::vector<std::string>{"--project-name", "Acme GmbH"}));
  EXPECT_EQ(project_files(), (std::vector<std::string>{"Spec.docx", "Spec.md"}));
}

TEST_F(WordExportTest, WithoutAProjectNameTheScriptChoosesTheTitle) {
  programs.add("uv", WRITING_UV);
  export_source();
  // The option itself must be absent; passing it with an empty value would still put it in the
  // record.
  EXPECT_EQ(programs.record("calls").find("--project-name"), std::string::npos);
}

TEST_F(WordExportTest, AnExplicitOutputAndAnUpperCaseExtension) {
  programs.add("uv", WRITING_UV);
  write_file(project() / "Brief.MD", "# Brief");
  // The ending is recognized in upper case and replaced, not appended to: Brief.MD gives
  // Brief.docx, not Brief.MD.docx.
  EXPECT_EQ(export_markdown_to_docx(project() / "Brief.MD", std::nullopt, std::nullopt, vault()).output_path,
            project() / "Brief.docx");
  EXPECT_EQ(export_markdown_to_docx(source(), project() / "Deliverable.docx", std::nullopt, vault()).output_path,
            project() / "Deliverable.docx");
  EXPECT_EQ(read_file(project() / "Deliverable.docx"), "DOCX");
}

TEST_F(WordExportTest, TheKnowledgeRepositoryOverrideIsWhereTheScriptIsLookedFor) {
  const fs::path elsewhere = root() / "lorebank";
  write_file(elsewhere / "claude-ai" / "prompts.md", "# prompts");
  write_file(elsewhere / EXPORT_SKILL_SUBPATH, "# script");
  // Both repositories hold the script at this point, so the result shows that the override wins
  // over the vault's own clone. Without it, the lookup falls back to the vault.
  EXPECT_EQ(locate_export_script(vault(), elsewhere), elsewhere / EXPORT_SKILL_SUBPATH);
  EXPECT_EQ(locate_export_script(vault()), script());
}

TEST_F(WordExportTest, FailuresTheUserCanActOn) {
  struct Case {
    const char* name;
    const char* uv;  // none: no uv installed
    std::string expected;
  };
  const std::string output = (project() / "Spec.docx").string();
  // The reason is the last line with text, taken from stderr first and from stdout only if stderr
  // is blank. "reading" followed by "only on stdout  " therefore reports "only on stdout", with
  // the trailing spaces cut. An exit code of 0 is not enough for success: no file and a file of
  // zero bytes give the same error, which names the final document and not the temporary one.
  const Case cases[] = {
      {"reason on the last line of stderr",
       "echo 'Traceback (most recent call last):' >&2; echo 'no rows found' >&2; exit 2",
       "md_to_docx exited 2: no rows found"},
      {"stdout when stderr is empty", "echo 'reading'; echo 'only on stdout  '; exit 4",
       "md_to_docx exited 4: only on stdout"},
      {"stderr wins over stdout", "echo 'stdout line'; echo 'stderr line' >&2; exit 1",
       "md_to_docx exited 1: stderr line"},
      {"no output", "printf '\\n \\n' >&2; exit 1", "md_to_docx exited 1: Unknown conversion failure"},
      {"killed by a signal", "kill -9 $$", "md_to_docx exited -9: Unknown conversion failure"},
      {"no file", "exit 0", "Converter ran but produced no file at " + output},
      {"empty file", ": > \"$5\"", "Converter ran but produced no file at " + output},
      {"no uv", nullptr,
       "`uv` was not found on PATH. Install it (https://docs.astral.sh/uv/getting-started/installation/) "
       "so the script can resolve python-docx and markdown-it-py."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's program, so that the case with a null script really has no uv to
    // find.
    fs::remove(programs.path() / "uv");
    if (c.uv != nullptr) programs.add("uv", c.uv);
    EXPECT_EQ(failure_of_export(), c.expected);
  }
}

TEST_F(WordExportTest, AUvThatCannotBeStartedIsReported) {
  write_file(programs.path() / "uv", "#!/nonexistent/interpreter\n");
  ::chmod((programs.path() / "uv").c_str(), 0755);
  const std::string failure = failure_of_export();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the message is checked separately, which leaves the wording between the two parts
  // open.
  EXPECT_EQ(failure.rfind("Failed to execute uv: ", 0), 0u) << failure;
  EXPECT_NE(failure.find("No such file or directory"), std::string::npos) << failure;
}

TEST_F(WordExportTest, AMissingInputScriptOrRepositoryIsReportedBeforeAnythingRuns) {
  programs.add("uv", WRITING_UV);
  EXPECT_EQ(orvik::testing::error_message<ExportError>([this] {
              export_markdown_to_docx(project() / "missing.md", std::nullopt, std::nullopt, vault());
            }),
            "Input markdown not found: " + (project() / "missing.md").string());

  // Only the script goes first, while its repository stays, so the error names the script. With
  // the whole repository gone the script is absent as well, yet the repository error is expected:
  // the repository is looked for before the script.
  fs::remove(script());
  EXPECT_EQ(failure_of_export(), "export-markdown skill not found at " + script().string() +
                                     ". Pull the latest lorebank repo (skill/export-markdown branch).");

  fs::remove_all(repository());
  EXPECT_EQ(failure_of_export(),
            "Could not locate lorebank. Expected a clone at " + repository().string() +
                ", set the `knowledge_repo` key in config.json, or set WORKFLOW_OPERATOR_KNOWLEDGE_REPO "
                "to the repo path.");
  // The fake uv is installed throughout and appends to calls when it runs, so an empty record
  // shows that all three checks came before the start.
  EXPECT_EQ(programs.record("calls"), "");
}

TEST_F(WordExportTest, AConversionOverItsTimeLimitIsStopped) {
  set_conversion_time_limit(std::chrono::milliseconds(300));
  // Sleeps far longer than the limit and writes nothing. Had it been left to finish, the error
  // would be about the file that was not produced, after a minute's wait.
  programs.add("uv", "sleep 60");
  EXPECT_EQ(failure_of_export(), TIMEOUT_MESSAGE);
}

TEST_F(WordExportTest, AFailedOrStoppedConversionLeavesTheEarlierDocumentUntouched) {
  set_conversion_time_limit(std::chrono::milliseconds(300));
  struct Case {
    const char* name;
    const char* uv;
  };
  const Case cases[] = {
      {"failing after writing half", R"(printf 'half' > "$5"; echo 'broken table' >&2; exit 1)"},
      {"empty document", R"(: > "$5")"},
      {"stopped after writing half", R"(printf 'half' > "$5"; sleep 60)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so damage done by one case cannot hide or cause a failure in the
    // next.
    write_file(project() / "Spec.docx", "the good document");
    fs::remove(programs.path() / "uv");
    programs.add("uv", c.uv);
    EXPECT_NE(failure_of_export(), "(nothing thrown)");
    EXPECT_EQ(read_file(project() / "Spec.docx"), "the good document");
    // The half document went to the hidden sibling, and that must be gone even when the converter
    // was stopped in the middle.
    EXPECT_EQ(project_files(), (std::vector<std::string>{"Spec.docx", "Spec.md"}));
  }
}

// The fake uv creates a file named after its own process id and loops until two such files exist.
// Neither run can finish alone, so the exports must overlap.
TEST_F(WordExportTest, TwoExportsOfOneFileAtOnceEachWriteTheirOwnDocument) {
  // Each run writes its document in two steps and waits for the other to
  // start before finishing, so both are half-written at the same time.
  programs.add("uv", R"sh(echo "$5" >> "$HERE/calls"
printf 'first half,' > "$5"
touch "$HERE/started-$$"
while [ "$(ls "$HERE" | grep -c '^started-')" -lt 2 ]; do sleep 0.02; done
printf 'second half' >> "$5")sh");
  // The launch policy forces a thread for each export. A deferred call would run only inside
  // get(), where the first would wait for a second that has not started.
  auto first = std::async(std::launch::async, [this] { return export_source(); });
  auto second = std::async(std::launch::async, [this] { return export_source(); });
  EXPECT_EQ(first.get().output_path, project() / "Spec.docx");
  EXPECT_EQ(second.get().output_path, project() / "Spec.docx");
  // Whichever rename came last, the document must be one complete text. A shared temporary file
  // could have mixed the two runs.
  EXPECT_EQ(read_file(project() / "Spec.docx"), "first half,second half");
  const std::string calls = programs.record("calls");
  const std::string first_written = calls.substr(0, calls.find('\n'));
  // The record holds two lines in either order. For "a\nb\n" the first path is "a" and the rest is
  // "b\n", which must differ from "a\n": the two runs wrote to different files.
  EXPECT_NE(calls.substr(first_written.size() + 1), first_written + "\n") << calls;
  EXPECT_EQ(project_files(), (std::vector<std::string>{"Spec.docx", "Spec.md"}));
}

}  // namespace
