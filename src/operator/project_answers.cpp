/*
 * Writes a project's metadata by hand as one line of JSON, in a fixed member order. Names are
 * literals that carry their own punctuation, and values go through the JSON escaper. The object is
 * left open for callers that add members; project_json is the caller that closes it at once.
 */
#include "operator/project_answers.h"

#include "core/dates.h"

namespace orvik::operator_app {

namespace {

void append_member(std::string& out, std::string_view name, std::string_view text) {
  out += name;
  core::append_json_string(out, text);
}

// An absent text becomes null, while an empty one stays an empty JSON string, so readers can tell
// them apart.
void append_optional(std::string& out, std::string_view name, const std::optional<std::string>& text) {
  out += name;
  if (text) {
    core::append_json_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

std::string project_json(const project::ProjectMeta& project) {
  std::string out;
  append_project_members(out, project);
  out += '}';
  return out;
}

void append_project_members(std::string& out, const project::ProjectMeta& project) {
  append_member(out, "{\"slug\": ", project.slug);
  append_member(out, ", \"client\": ", project.client);
  append_member(out, ", \"phase\": ", project.phase);
  append_member(out, ", \"phase_entered\": ", core::format_date(project.phase_entered));
  out += ", \"open_gaps\": ";
  out += std::to_string(project.open_gaps);
  out += ", \"open_cycles\": ";
  out += std::to_string(project.open_cycles);
  append_optional(out, ", \"last_event\": ", project.last_event);
  append_optional(out, ", \"spec_link\": ", project.spec_link);
  out += ", \"bit_us_tags\": [";
  for (std::size_t i = 0; i < project.bit_us_tags.size(); ++i) {
    if (i > 0) out += ", ";
    core::append_json_string(out, project.bit_us_tags[i]);
  }
  // The literal first closes the tag array: tags a and b with no reference give ["a", "b"],
  // "workflow_ref": null.
  append_optional(out, "], \"workflow_ref\": ", project.workflow_ref);
  out += ", \"stage_inputs\": {";
  bool first_stage = true;
  // Flags place the commas because a map walk has no index. A stage without values still appears,
  // as in {"s1": {"k": "v"}, "s2": {}}.
  for (const auto& [stage_id, values] : project.stage_inputs) {
    if (!first_stage) out += ", ";
    first_stage = false;
    core::append_json_string(out, stage_id);
    out += ": {";
    bool first_value = true;
    for (const auto& [key, value] : values) {
      if (!first_value) out += ", ";
      first_value = false;
      core::append_json_string(out, key);
      out += ": ";
      core::append_json_string(out, value);
    }
    out += '}';
  }
  out += '}';
}

}  // namespace orvik::operator_app
