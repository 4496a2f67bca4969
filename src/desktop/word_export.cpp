/*
 * Converts a Markdown file to .docx by running the export script through `uv` in a child process.
 * The input, the script and the runner are checked first, so no process starts when one is absent.
 * The script writes to a temporary document, whose guard object either renames it over the target
 * or deletes it. Conversions share only the logger and the atomic time limit.
 */
#include "desktop/word_export.h"

#include <atomic>
#include <vector>

#include "agent/program_runner.h"
#include "core/logging.h"
#include "core/random_id.h"
#include "core/unicode_text.h"
#include "desktop/program_search.h"
#include "setup/onboarding.h"

namespace orvik::desktop {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = core::get_logger("word_export");
  return instance;
}

// Milliseconds; 0 means SUBPROCESS_TIMEOUT_S. Read by conversions on worker threads.
std::atomic<long long> test_time_limit_ms{0};

std::chrono::milliseconds conversion_time_limit() {
  const long long test_limit = test_time_limit_ms.load();
  // Zero and negative values both fall through to the default.
  if (test_limit > 0) return std::chrono::milliseconds(test_limit);
  return std::chrono::seconds(SUBPROCESS_TIMEOUT_S);
}

// The script's one-line reason: the last line of its standard error, or of
// its standard output when it wrote nothing to standard error.
std::string failure_reason(const core::ProgramOutcome& outcome) {
  // Trimming first keeps a trailing newline from making the last line empty:
  // "Traceback\nValueError: x\n" gives "ValueError: x".
  std::string_view text = core::trim_white_space(outcome.standard_error);
  if (text.empty()) text = core::trim_white_space(outcome.standard_output);
  if (text.empty()) return "Unknown conversion failure";
  const std::size_t line_break = text.find_last_of("\r\n");
  return std::string(line_break == std::string_view::npos ? text : text.substr(line_break + 1));
}

// The error_code overloads turn an unreadable path into false instead of an exception. The size
// means something only when no error was set, hence the order of the final test.
bool is_nonempty_file(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  const auto size = fs::file_size(path, error);
  return !error && size > 0;
}

// Beside the target so that the rename stays within one file system; hidden
// so that the project's file list never shows a half-written document.
fs::path temporary_sibling(const fs::path& output) {
  // For "/a/notes.docx" this gives "/a/.notes.<random>.docx". The random part keeps two exports to
  // one target from writing to the same file.
  return output.parent_path() /
         ("." + output.stem().string() + "." + core::random_hex(8) + ".docx");
}

// Removes the temporary document when a conversion does not get to publish it.
class TemporaryDocument {
 public:
  explicit TemporaryDocument(fs::path path) : path_(std::move(path)) {}
  ~TemporaryDocument() {
    std::error_code ignored;
    // A destructor may run while an ExportError unwinds, so removal must not throw. A document the
    // script never wrote is no error either.
    if (!published_) fs::remove(path_, ignored);
  }
  // A copy would delete the file while the other object still needs it.
  TemporaryDocument(const TemporaryDocument&) = delete;
  TemporaryDocument& operator=(const TemporaryDocument&) = delete;

  const fs::path& path() const { return path_; }

  void publish_as(const fs::path& target) {
    std::error_code error;
    fs::rename(path_, target, error);
    if (error) {
      throw ExportError("Cannot save the document as " + target.string() + ": " + error.message());
    }
    // Set only after the rename succeeded; when it fails, the destructor still removes the
    // temporary document.
    published_ = true;
  }

 private:
  fs::path path_;
  bool published_ = false;
};

// Used for the log line only: arguments holding spaces are not quoted, so the text cannot be split
// back into the command.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ' ';
    text += item;
  }
  return text;
}

}  // namespace

fs::path locate_export_script(const fs::path& vault_root,
                              const std::optional<fs::path>& knowledge_repo_override) {
  fs::path repository;
  try {
    // Only NotFoundError is translated, so that callers see a missing repository as an
    // ExportError; other exceptions pass through unchanged.
    repository = setup::discover_knowledge_repo(vault_root, knowledge_repo_override);
  } catch (const core::NotFoundError& missing) {
    throw ExportError(missing.what());
  }
  const fs::path script = repository / EXPORT_SKILL_SUBPATH;
  std::error_code error;
  if (!fs::is_regular_file(script, error)) {
    throw ExportError("export-markdown skill not found at " + script.string() +
                      ". Pull the latest lorebank repo (skill/export-markdown branch).");
  }
  return script;
}

ExportResult export_markdown_to_docx(const fs::path& input_path,
                                     const std::optional<fs::path>& output_path,
                                     const std::optional<std::string>& project_name,
                                     const fs::path& vault_root,
                                     const std::optional<fs::path>& knowledge_repo_override) {
  std::error_code error;
  if (!fs::is_regular_file(input_path, error)) {
    throw ExportError("Input markdown not found: " + input_path.string());
  }
  // replace_extension changes the path it is called on, so it works on a copy: "notes.md" gives
  // "notes.docx" and input_path stays as it was.
  const fs::path output = output_path.value_or(fs::path(input_path).replace_extension(".docx"));
  const fs::path script = locate_export_script(vault_root, knowledge_repo_override);
  const auto runner = find_program("uv");
  if (!runner) {
    throw ExportError("`uv` was not found on PATH. Install it (" + std::string(UV_INSTALL_GUIDE) +
                      ") so the script can resolve python-docx and markdown-it-py.");
  }

  // Constructed before the script runs, so that every throw below removes whatever the script had
  // written by then.
  TemporaryDocument document(temporary_sibling(output));
  std::vector<std::string> command = {runner->string(), "run",
                                      "--script",        script.string(),
                                      input_path.string(), document.path().string()};
  if (project_name) {
    command.push_back("--project-name");
    command.push_back(*project_name);
  }
  logger()->info("export: running {}", joined(command));

  const core::ProgramOutcome outcome = agent::run_program({command, conversion_time_limit()});
  // The outcomes are told apart in order: stopped at the limit, not run properly, then a non-zero
  // exit. The exit status is consulted only once the first two are ruled out.
  if (outcome.timed_out) {
    throw ExportError("Conversion timed out after " + std::to_string(SUBPROCESS_TIMEOUT_S) +
                      "s. First-time runs download python-docx + markdown-it-py + lxml; if your "
                      "network is slow, retry once the cache is warm.");
  }
  if (outcome.failure) throw ExportError("Failed to execute uv: " + *outcome.failure);
  if (outcome.exit_status != 0) {
    throw ExportError("md_to_docx exited " + std::to_string(outcome.exit_status) + ": " +
                      failure_reason(outcome));
  }
  // Exit status 0 is not enough: an empty document would otherwise replace a good earlier one.
  if (!is_nonempty_file(document.path())) {
    throw ExportError("Converter ran but produced no file at " + output.string());
  }
  document.publish_as(output);
  return ExportResult{output};
}

void set_conversion_time_limit(std::optional<std::chrono::milliseconds> limit) {
  // A limit of 0 ms is stored like nullopt, so both bring back the default.
  test_time_limit_ms.store(limit ? limit->count() : 0);
}

}  // namespace orvik::desktop
