#pragma once
// What a stage's run changed in its output files: before the run starts, the
// outputs are copied as they are into `.history/<stage id>.before/` (the
// previous copy replaced whole), so that the translator can compare them with
// what the run left before approving the stage.
#include <optional>
#include <string>
#include <vector>

#include "project/project_workflow.h"
#include "workflow/models.h"

namespace orvik::project {

// Copies the stage's output files that exist; one that does not is absent
// from the copy too. The artifact paths must have been checked
// (ProjectWorkflow::check_artifact_paths). Writes a new copy beside the old
// one and then swaps them, so a failure leaves the previous copy.
void keep_outputs_before_run(const ProjectWorkflow& project, const workflow::Stage& stage);

struct OutputChange {
  std::string file;                   // as the stage names it
  std::optional<std::string> before;  // none: absent before the latest run
  std::optional<std::string> now;     // none: absent now
};

// For each output of the stage in its order; bytes that are not UTF-8 are
// shown with replacement characters.
std::vector<OutputChange> output_changes(const ProjectWorkflow& project,
                                         const workflow::Stage& stage);

}  // namespace orvik::project
