#pragma once
// A project's members as the API answers them: slug, client, phase,
// phase_entered, open_gaps, open_cycles, last_event, spec_link, bit_us_tags,
// workflow_ref, stage_inputs. The listing writes thousands of them, so they
// are written straight as text, the bytes of the standard one-line form.
#include <string>

#include "core/json_text.h"
#include "project/project_model.h"

namespace orvik::operator_app {

// The project's one-line JSON.
std::string project_json(const project::ProjectMeta& project);

// The same without its closing brace, so that members can follow.
void append_project_members(std::string& out, const project::ProjectMeta& project);

}  // namespace orvik::operator_app
