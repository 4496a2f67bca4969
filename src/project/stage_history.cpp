/*
 * Keeps one transcript file per stage, with appending and reading both going through
 * stage_history_path so that they agree on its place. Appending joins a run's lines into one
 * string for a single write; reading parses line by line, so one damaged line costs only itself.
 */
#include "project/stage_history.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "core/files.h"
#include "core/json_parse.h"
#include "project/project_files.h"

namespace fs = std::filesystem;

namespace orvik::project {

bool is_valid_stage_id(std::string_view stage_id) {
  return is_plain_name(stage_id);
}

fs::path stage_history_path(const fs::path& project_dir, std::string_view stage_id) {
  return bookkeeping_file(project_dir,
                          (fs::path(HISTORY_SUBDIR) / (std::string(stage_id) + ".jsonl")).string());
}

void append_stage_history(const fs::path& project_dir, std::string_view stage_id,
                          const std::vector<std::string>& event_lines) {
  const fs::path path = stage_history_path(project_dir, stage_id);
  fs::create_directories(path.parent_path());
  std::string text;
  for (const auto& line : event_lines) text += line + "\n";
  // A transcript lands whole or not at all.
  core::append_text(path, text);
}

std::vector<core::Json> read_stage_history(const fs::path& project_dir, std::string_view stage_id) {
  const fs::path path = stage_history_path(project_dir, stage_id);
  std::error_code ignored;
  // With the error code, a failed status query does not throw: it reads as an empty history, as do
  // a missing file and a folder of that name.
  if (!fs::is_regular_file(path, ignored)) return {};
  std::ifstream file(path, std::ios::binary);
  std::vector<core::Json> events;
  std::string line;
  while (std::getline(file, line)) {
    // Counting "\r" as blank also skips the empty lines of a file with CRLF endings.
    if (line.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    core::Json value = core::read_json_or_discarded(line);
    if (!value.is_discarded() && value.is_object()) events.push_back(std::move(value));
  }
  return events;
}

}  // namespace orvik::project
