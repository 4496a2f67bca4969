#pragma once
// A project's members as the API answers them: slug, client, phase,
// phase_entered, open_gaps, open_cycles, last_event, spec_link, bit_us_tags,
// workflow_ref, stage_inputs. The listing writes thousands of them, so they
// are also written straight as text, the same bytes as the tree's one-line
// JSON.
#include <string>

#include "core/json_text.h"
#include "project/project_model.h"

namespace orvik::operator_app {

core::Json project_to_json(const project::ProjectMeta& project);

// Appends the one-line JSON of project_to_json(project) without its closing
// brace, so that members can follow.
void append_project_members(std::string& out, const project::ProjectMeta& project);

}  // namespace orvik::operator_app
