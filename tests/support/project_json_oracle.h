#pragma once
// A project's members as a JSON tree, member by member: what the answers'
// text writer must match byte for byte once the tree is written as one line.
#include "core/dates.h"
#include "core/json_text.h"
#include "project/project_model.h"

namespace orvik::testing {

inline core::Json project_json_oracle(const project::ProjectMeta& project) {
  using core::Json;
  Json stage_inputs = Json::object();
  for (const auto& [stage_id, values] : project.stage_inputs) {
    Json inputs = Json::object();
    for (const auto& [key, value] : values) inputs[key] = value;
    stage_inputs[stage_id] = std::move(inputs);
  }
  return Json{{"slug", project.slug},
              {"client", project.client},
              {"phase", project.phase},
              {"phase_entered", core::format_date(project.phase_entered)},
              {"open_gaps", project.open_gaps},
              {"open_cycles", project.open_cycles},
              {"last_event", core::optional_text(project.last_event)},
              {"spec_link", core::optional_text(project.spec_link)},
              {"bit_us_tags", project.bit_us_tags},
              {"workflow_ref", core::optional_text(project.workflow_ref)},
              {"stage_inputs", std::move(stage_inputs)}};
}

}  // namespace orvik::testing
