#pragma once
// A workflow record for tests and benchmarks: one stage per name, each with a
// goal, a prompt that uses the client input and one output file named after
// the stage ("Hand-off" → "handoff.md"); fixed dates, so written files
// compare byte for byte.
#include <cctype>
#include <string>
#include <vector>

#include "workflow/models.h"

namespace orvik::testing {

inline workflow::Workflow sample_workflow(const std::string& id, const std::string& name,
                                          const std::vector<std::string>& stage_names) {
  workflow::Workflow sample;
  sample.id = id;
  sample.name = name;
  sample.created = core::Date{2024, 1, 2};
  sample.updated = core::DateTime{core::Date{2024, 1, 3}, 9, 30, 0};
  for (const auto& stage_name : stage_names) {
    workflow::Stage stage;
    stage.name = stage_name;
    stage.goal = "Do " + stage_name;
    stage.prompt = "Write the " + stage_name + " for {{ inputs.client }}.";
    std::string file;
    for (const char c : stage_name) {
      if (std::isalnum(static_cast<unsigned char>(c))) file += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    stage.artifact_outputs = {file + ".md"};
    sample.stages.push_back(stage);
  }
  return sample;
}

}  // namespace orvik::testing
