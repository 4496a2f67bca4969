#pragma once
// What a project's agent turns cost, read from its stage transcripts: the
// `usage` events of every `.history/<stage id>.jsonl`, without building the
// other events of the files (which are by far the most of their bytes).

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json_text.h"

namespace orvik::project {

// Stage id → that stage's usage events in file order. Stages whose history
// holds none are absent; lines that do not parse are skipped as the history
// reader skips them. InvalidInputError when `.history` leads out of the folder.
std::map<std::string, std::vector<core::Json>> read_stage_usage(
    const std::filesystem::path& project_dir);

}  // namespace orvik::project
