#include "project/stage_usage.h"

#include <fstream>
#include <system_error>

#include "core/json_parse.h"
#include "project/stage_history.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace {

// Only a line naming the usage type can be one; the others are not parsed.
bool may_be_usage(const std::string& line) {
  return line.find("\"usage\"") != std::string::npos;
}

}  // namespace

std::map<std::string, std::vector<core::Json>> read_stage_usage(const fs::path& project_dir) {
  std::map<std::string, std::vector<core::Json>> usage;
  std::error_code failure;
  fs::directory_iterator entries(project_dir / HISTORY_SUBDIR, failure);
  if (failure) return usage;
  for (const auto& entry : entries) {
    const fs::path name = entry.path().filename();
    if (name.extension() != ".jsonl") continue;
    const std::string stage_id = name.stem().string();
    if (!is_valid_stage_id(stage_id)) continue;
    // The same resolution as the history reader: no link out of the project.
    const fs::path path = stage_history_path(project_dir, stage_id);
    if (!fs::is_regular_file(path, failure)) continue;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
      if (!may_be_usage(line)) continue;
      core::Json value = core::read_json_or_discarded(line);
      if (!value.is_discarded() && value.is_object() && value.contains("type") &&
          value["type"] == "usage")
        usage[stage_id].push_back(std::move(value));
    }
  }
  return usage;
}

}  // namespace orvik::project
