#pragma once
// The project endpoints (under /api): list, open, create and delete projects,
// browse and edit the plain files of a project folder, read its event log and
// append to its notes. Also the JSON forms of projects and stages and the
// file-name guard that every endpoint naming a project file shares.
#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/json_text.h"
#include "http/router.h"
#include "operator/app_state.h"
#include "project/project_model.h"
#include "workflow/models.h"

namespace orvik::operator_app {

// Hidden from the file listing; still readable and writable by name.
inline constexpr std::array<std::string_view, 6> EXCLUDED_PROJECT_FILES = {
    "index.md", "events.md", "comments.md", "notes.md", ".claude", ".obsidian"};
inline constexpr std::string_view NOTES_FILENAME = "notes.md";

http::Router project_routes(std::shared_ptr<AppState> state);

// slug, client, phase, phase_entered, open_gaps, open_cycles, last_event,
// spec_link, bit_us_tags, workflow_ref, stage_inputs.
core::Json project_to_json(const project::ProjectMeta& project);
// The stage as the front end sees it: no prompt, no capability pack.
core::Json stage_to_json(const workflow::Stage& stage);

// `project_dir / name`, or 400 "Invalid filename" for an empty name, "." or
// "..", a name holding "/" or "\", and a symbolic link that does not resolve
// to a place inside the project folder (dangling links included), so no file
// endpoint reads or writes outside the project.
std::filesystem::path safe_child(const std::filesystem::path& project_dir, std::string_view name);

}  // namespace orvik::operator_app
