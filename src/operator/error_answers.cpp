/*
 * Builds the table that maps the operator's exception types to HTTP answers and looks errors up in
 * it. make_table extends the common rows with three forms of row: a bare status, a function that
 * supplies the message, and one that writes the whole body. The server's entry point,
 * translate_domain_error, reads the one shared table that operator_error_table builds.
 */
#include "operator/error_answers.h"

#include "core/quoting.h"
#include "desktop/launchers.h"
#include "desktop/word_export.h"
#include "operator/permission_relay.h"
#include "project/project_files.h"
#include "project/project_workflow.h"
#include "setup/demo_vault.h"
#include "workflow/workflow_resolver.h"
#include "workflow/workflow_versioning.h"

namespace orvik::operator_app {

namespace {

using core::Json;
using http::Response;

// An absent text becomes JSON null rather than a missing key, so a reader finds token and
// reasoning_excerpt in each gate answer.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Not wrapped in "detail": the front end offers a re-run or an override.
Response gate_blocked_answer(const project::WorkflowGateBlockedError& blocked) {
  Json answer = Json::object();
  answer["error"] = "gate_blocked";
  answer["stage_id"] = blocked.stage_id();
  answer["verdict"] = std::string(project::to_string(blocked.verdict()));
  answer["token"] = optional_text(blocked.token());
  answer["reasoning_excerpt"] = optional_text(blocked.reasoning_excerpt());
  answer["actions"] = Json::array({"rerun", "override"});
  return Response::json(answer, 409);
}

http::ErrorTable make_table() {
  http::ErrorTable table = http::common_error_table();
  table.on<workflow::NoVersionsError>(404)
      .on<workflow::VersionInUseError>([](const workflow::VersionInUseError& error) {
        return Response::error(409, error.detail());
      })
      .on<workflow::ProjectRefError>([](const workflow::ProjectRefError& error) {
        return Response::error(409, "Could not load workflow for project " +
                                        core::quote_value(error.project_name()) + ": " +
                                        error.what());
      })
      .on<project::NotTextError>(415)
      .on<project::WorkflowStateError>(409)
      .on<project::WorkflowGateBlockedError>(gate_blocked_answer)
      .on<desktop::LaunchTargetError>(502)
      .on<desktop::LauncherError>(502)
      .on<desktop::ExportError>(502)
      .on<TooManyPromptsError>(503)
      // The folder and the reason, for the wizard to show.
      .on<setup::DemoSetupError>(500);
  return table;
}

}  // namespace

const http::ErrorTable& operator_error_table() {
  // Built on the first call and then shared; the language makes this initialization run once even
  // when several threads arrive together, and the table is const afterwards.
  static const http::ErrorTable table = make_table();
  return table;
}

std::optional<http::Response> translate_domain_error(std::exception_ptr error) {
  return operator_error_table().answer(std::move(error));
}

}  // namespace orvik::operator_app
