#pragma once
// A project's stage transcripts: `.history/<stage id>.jsonl`, one run event
// per line as one-line JSON, runs appended in the order they end. A stage's
// runs, re-runs and chat replies all land in one file, which reads back as
// the stage's whole conversation.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"

namespace orvik::project {

inline constexpr std::string_view HISTORY_SUBDIR = ".history";

// A stage id usable as a history file name (is_plain_name).
bool is_valid_stage_id(std::string_view stage_id);

// `<project>/.history/<stage id>.jsonl`; InvalidInputError when a link takes
// it out of the project folder (bookkeeping_file).
std::filesystem::path stage_history_path(const std::filesystem::path& project_dir,
                                         std::string_view stage_id);

// Appends each event line (one-line JSON, without its line break), creating
// the folder when missing.
void append_stage_history(const std::filesystem::path& project_dir, std::string_view stage_id,
                          const std::vector<std::string>& event_lines);

// The objects of the history file in order; blank lines, lines that are not
// JSON and values that are not objects are skipped. No file: nothing.
std::vector<core::Json> read_stage_history(const std::filesystem::path& project_dir,
                                           std::string_view stage_id);

}  // namespace orvik::project
