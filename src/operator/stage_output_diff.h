#pragma once
// The current stage's output files before its latest run and now, for the
// translator to compare before approving.
#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "operator/app_state.h"
#include "operator/project_access.h"
#include "project/stage_outputs.h"

namespace orvik::operator_app {

struct StageOutputDiff {
  std::string stage_id;
  std::vector<project::OutputChange>
      files;  // empty for a stage without outputs, or a closed project
};

boost::asio::awaitable<StageOutputDiff> stage_output_diff(AppState& state,
                                                          const ProjectContext& project);

}  // namespace orvik::operator_app
