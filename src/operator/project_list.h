#pragma once
// The project listing as the dashboard asks for it: every project's members
// with its workflow's stages last, as one line of JSON text.
#include <filesystem>
#include <string>

#include "core/json_text.h"
#include "workflow/models.h"

namespace orvik::operator_app {

// The stage as the front end sees it: no prompt, no capability pack.
core::Json stage_to_json(const workflow::Stage& stage);

// The array of projects, each with "stages" last (null for a project whose
// workflow does not load: one broken project never fails the list). Reads
// every index, thousands for a large vault: for a worker thread. No
// migration runs here.
std::string project_listing_json(const std::filesystem::path& vault_root);

}  // namespace orvik::operator_app
