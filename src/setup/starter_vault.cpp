/*
 * Builds a new vault on disk in one pass, from text and stage definitions held in the code. The
 * folder is checked first, and then the workflow is saved and published, the knowledge files are
 * written and git is run over them. The three stages are joined only by file names: each one's
 * output, brief.md and then translation.md, is an input of the next. Errors up to the git step are
 * thrown to the caller, whereas a git step that does not succeed only leaves a flag false in the
 * result.
 */
#include "setup/starter_vault.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/logging.h"
#include "core/quoting.h"
#include "setup/onboarding.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_versioning.h"

namespace fs = std::filesystem;

namespace orvik::setup {

namespace {

workflow::OperatorInput text_input(const std::string& key, const std::string& label,
                                   workflow::InputType type = workflow::InputType::short_text) {
  workflow::OperatorInput input;
  input.key = key;
  input.label = label;
  input.type = type;
  return input;
}

// Each "{{ inputs.<key> }}" in the prompt repeats a key from operator_inputs, so a key must be
// renamed in both places.
workflow::Stage brief_stage() {
  workflow::Stage stage;
  stage.name = "Brief";
  stage.goal = "Agree what the client needs before anyone translates a word.";
  stage.operator_inputs = {
      text_input("source_language", "Source language"),
      text_input("target_language", "Target language"),
      text_input("audience", "Who will read the translation"),
      text_input("client_notes", "What the client asked for", workflow::InputType::long_text)};
  // No stage outputs source.md: it has to come from outside the workflow.
  stage.artifact_inputs = {"source.md"};
  stage.artifact_outputs = {"brief.md"};
  stage.prompt =
      "Read the source text below and write a translation brief from "
      "{{ inputs.source_language }} into {{ inputs.target_language }} for "
      "{{ inputs.audience }}.\n\n"
      "The client said: {{ inputs.client_notes }}\n\n"
      "Cover, each under its own heading:\n"
      "1. Purpose of the text and who reads it.\n"
      "2. Tone and register, with one example sentence.\n"
      "3. Terminology: terms to keep, terms to look up, names never translated.\n"
      "4. Format, length limits and anything that must stay as it is (figures, codes, links).\n"
      "5. Open questions for the client, most important first.\n";
  return stage;
}

workflow::Stage translation_stage() {
  workflow::Stage stage;
  stage.name = "Translation";
  stage.goal = "A complete first translation that follows the brief.";
  stage.operator_inputs = {
      text_input("glossary", "Glossary or style guide to follow", workflow::InputType::long_text)};
  stage.artifact_inputs = {"brief.md", "source.md"};
  stage.artifact_outputs = {"translation.md"};
  stage.prompt =
      "Translate source.md in this project folder, following the brief below.\n\n"
      "Glossary and style guide: {{ inputs.glossary }}\n\n"
      "Keep the source's headings and paragraph order. Mark anything you are unsure of with "
      "[CHECK: your question] where it occurs, and list those places at the end under "
      "\"Translator's notes\".\n";
  return stage;
}

workflow::Stage qa_stage() {
  workflow::Stage stage;
  stage.name = "QA review";
  stage.goal = "Check the translation against the source and the brief before hand-off.";
  // Only the translation is listed as an input; the prompt sends the agent to the project folder
  // for source.md and brief.md.
  stage.artifact_inputs = {"translation.md"};
  stage.artifact_outputs = {"qa-review.md"};
  // The other two stages leave this at its default, so the hand-off is the only gated step.
  stage.gate = true;
  stage.prompt =
      "Review the translation below against source.md and brief.md in this project folder.\n\n"
      "Check: nothing omitted or added; figures, dates and names exactly as in the source; the "
      "brief's terminology and tone; every [CHECK] mark resolved.\n\n"
      "Write a punch list of what must change, one line per item, then end with exactly one "
      "verdict line:\n"
      "- `Verdict: READY TO HAND OFF` when nothing is left,\n"
      "- `Verdict: READY WITH DEFERRALS` when only items the client agreed to defer remain,\n"
      "- `Verdict: BLOCKED` otherwise.\n";
  return stage;
}

// The path is relative to the repository root. Both pointers refer to string literals, which live
// as long as the program, so nothing here is owned or freed.
struct KnowledgeFile {
  const char* path;
  const char* text;
};

// Adding a row is enough to ship another file, as its folders are made from its path. A folder
// exists only through a file in it, which is why skills/ has a read-me; git would not track it
// empty either.
const KnowledgeFile KNOWLEDGE_FILES[] = {
    {"README.md",
     "# Team knowledge repository\n\n"
     "Reference prompts and templates that every stage run lists for the agent. Edit them to "
     "suit the team, commit, and push so that everyone's runs read the same texts.\n"},
    {"claude-ai/prompts.md",
     "# House prompts\n\n"
     "- Write in the target language's conventions for dates, numbers and quotation marks.\n"
     "- Never translate product names, personal names or legal entity names.\n"
     "- When the source is ambiguous, ask; do not guess silently.\n"},
    {"claude-ai/question-library.md",
     "# Questions we ask clients\n\n"
     "- Who reads the translation, and what should they do after reading it?\n"
     "- Is there an existing glossary, translation memory or earlier translation?\n"
     "- Which parts may be shortened, and which must stay word for word?\n"},
    {"claude-ai/bit-us-list.md",
     "# Things that bit us\n\n"
     "Add one line per lesson learnt on a job, newest first.\n"},
    {"claude-ai/spec-template.md",
     "# Job specification\n\n"
     "## Client and contact\n\n## Languages\n\n## Audience and purpose\n\n"
     "## Terminology\n\n## Deadline and format\n"},
    {"claude-ai/retro-template.md",
     "# Job retrospective\n\n## What went well\n\n## What to change next time\n\n"
     "## Lines for the things-that-bit-us list\n"},
    {"skills/README.md", "# Skills\n\nPlaybook skills the team shares go in folders here.\n"},
};

// A default-constructed iterator is the end, so equality means there was no first entry. Hidden
// entries count too: a folder holding only .git is not empty. Throws when the folder cannot be
// read.
bool is_empty_folder(const fs::path& folder) {
  return fs::directory_iterator(folder) == fs::directory_iterator();
}

// Creates the folder or checks that it is one with nothing in it.
void claim_empty_folder(const fs::path& folder) {
  // A relative path would depend on the process's working directory, so it is refused before the
  // disk is looked at.
  if (!folder.is_absolute()) {
    throw core::InvalidInputError("A new vault needs a full folder path, not " +
                                  core::quote_value(folder.string()));
  }
  std::error_code error;
  // With an error code passed in, a missing folder gives a "not found" status instead of an
  // exception, and both checks below let it through to be created.
  const auto status = fs::status(folder, error);
  // Existence is tested as well because a missing path is not a directory either and would
  // otherwise be refused here.
  if (fs::exists(status) && !fs::is_directory(status)) {
    throw core::InvalidInputError(core::quote_value(folder.string()) + " is a file, not a folder");
  }
  if (fs::is_directory(status) && !is_empty_folder(folder)) {
    throw core::InvalidInputError(
        core::quote_value(folder.string()) +
        " already holds files: a new vault starts in an empty folder. Choose an empty or new "
        "folder, or pick the existing vault instead.");
  }
  // Comes after every check, so a refused path is left unchanged. Makes missing parents too, and
  // does nothing for an empty folder that is already there.
  fs::create_directories(folder);
}

// The folder is passed to git as an argument, so the working directory does not matter. Missing
// git, a failed start and a non-zero exit all give false.
bool init_git_repository(const fs::path& folder, const ProgramAccess& programs) {
  // Either callable may be unset, so each is tested before it is used.
  const auto git = programs.find_on_path ? programs.find_on_path("git") : std::nullopt;
  if (!git || !programs.run) return false;
  const core::ProgramOutcome outcome =
      programs.run({{git->string(), "init", "--quiet", folder.string()}});
  if (outcome.failure || outcome.exit_status != 0) {
    // When git ran but exited non-zero there may be no failure text, and its standard error is
    // logged instead.
    core::get_logger("setup")->warn("git init in {} failed: {}", folder.string(),
                                    outcome.failure.value_or(outcome.standard_error));
    return false;
  }
  return true;
}

}  // namespace

workflow::Workflow starter_workflow() {
  workflow::Workflow starter;
  starter.id = std::string(STARTER_WORKFLOW_ID);
  starter.name = "Translation job";
  starter.description =
      "A client text from brief to hand-off: agree the brief, translate, and let a QA review "
      "decide whether it may go to the client.";
  starter.created = core::local_date_time();
  starter.updated = core::local_date_time();
  starter.stages = {brief_stage(), translation_stage(), qa_stage()};
  // Checked before the record is handed out, so a stage edit that breaks the workflow rules throws
  // here and not after saving.
  workflow::validate_workflow(starter);
  return starter;
}

void write_starter_knowledge_repo(const fs::path& folder) {
  for (const auto& file : KNOWLEDGE_FILES) {
    const fs::path path = folder / file.path;
    // For a top-level entry such as README.md the parent is the repository folder itself, so this
    // also creates that.
    fs::create_directories(path.parent_path());
    core::atomic_write_text(path, file.text);
  }
}

// Nothing is rolled back after the claim: if a later step throws, the folder already has content
// and a second call on it is refused.
StarterVault create_starter_vault(const fs::path& folder, const ProgramAccess& programs) {
  claim_empty_folder(folder);
  fs::create_directories(folder / "projects");
  workflow::save_workflow(folder, starter_workflow());
  // Publishing is given only the workflow's folder, so the record must have been saved there
  // first. A returned "v1" makes the reference "translation-job@v1".
  const std::string version =
      workflow::publish(workflow::workflow_folder(folder, std::string(STARTER_WORKFLOW_ID)));
  const fs::path repository = folder / KNOWLEDGE_REPO_VAULT_SUBPATH;
  write_starter_knowledge_repo(repository);
  StarterVault made{folder, repository, std::string(STARTER_WORKFLOW_ID) + "@" + version, false};
  // Runs last, when the files are in place. git init commits nothing, so they start out untracked.
  made.git_repository = init_git_repository(repository, programs);
  return made;
}

}  // namespace orvik::setup
