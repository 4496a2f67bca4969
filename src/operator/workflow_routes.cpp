/*
 * Exposes the workflow catalogue over HTTP: each handler takes the vault or skills folder from the
 * shared state, makes one call into the project or workflow layer and wraps the result as JSON.
 * The handlers keep nothing between requests and run to the end without suspending. Checks on body
 * fields sit in the schemas given to the router, so handlers read those fields directly; errors
 * from the layers below pass through as exceptions.
 */
#include "operator/workflow_routes.h"

#include <string>

#include "operator/project_access.h"
#include "operator/route_names.h"
#include "operator/workflow_ingest.h"
#include "project/workflow_catalogue.h"
#include "workflow/models.h"
#include "workflow/playbook_loader.h"
#include "workflow/workflow_resolver.h"
#include "workflow/workflow_versioning.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

// Returns a reference into the config held by the state, so it is good only as long as that config
// stays in place. The handlers here use it within a single expression and do not store it.
const fs::path& vault_root(const AppState& state) {
  return require_config(state).vault_root;
}

Answer list_workflows(std::shared_ptr<AppState> state) {
  Json rows = Json::array();
  for (const auto& summary : workflow::discover(vault_root(*state)))
    rows.push_back(workflow::to_json(summary));
  co_return Response::json(rows);
}

Answer publish_workflow(std::shared_ptr<AppState> state, const Request& request) {
  // The folder is looked up first, so an id that the lookup rejects never reaches publish.
  const fs::path folder =
      project::existing_workflow_folder(vault_root(*state), request.param("workflow_id"));
  co_return Response::json(Json{{"version", workflow::publish(folder)}});
}

Answer list_versions(std::shared_ptr<AppState> state, const Request& request) {
  Json versions = Json::array();
  for (const auto& row :
       project::versions_with_pins(vault_root(*state), request.param("workflow_id"))) {
    // The count is taken from the same list that is sent, so the two cannot disagree.
    versions.push_back(Json{{"version", row.version},
                            {"pin_count", row.pinned_projects.size()},
                            {"pinned_projects", row.pinned_projects}});
  }
  co_return Response::json(Json{{"versions", std::move(versions)}});
}

// The answer names the projects pinned to the version, so the caller can see whom the overwrite
// touches.
Answer overwrite_version(std::shared_ptr<AppState> state, const Request& request) {
  const auto pins = project::overwrite_pinned_version(
      vault_root(*state), request.param("workflow_id"), request.param("version"),
      request.json["force"].get<bool>());
  co_return Response::json(Json{{"overwritten", true}, {"pinned_projects", pins}});
}

Answer delete_version(std::shared_ptr<AppState> state, const Request& request) {
  project::delete_unpinned_version(vault_root(*state), request.param("workflow_id"),
                                   request.param("version"));
  co_return Response::empty(204);
}

Answer available_playbooks(std::shared_ptr<AppState> state) {
  co_return Response::json(
      Json{{"playbooks", project::available_playbook_names(state->skills_root())}});
}

Answer ingest_from_playbook(std::shared_ptr<AppState> state, const Request& request) {
  // Both fields are read without a check here; ingest_body makes the name required and gives the
  // flag its default.
  const auto ingested = ingest_playbook(*state, request.json["playbook_name"].get<std::string>(),
                                        request.json["publish_v1"].get<bool>());
  co_return Response::json(
      Json{{"workflow_id", ingested.workflow_id}, {"version", optional_text(ingested.version)}});
}

Answer startup_playbook(std::shared_ptr<AppState> state) {
  co_return Response::json(workflow::to_json(require_playbook(*state)));
}

// A PUT without a body is treated as {}, where "force" falls back to false, so forcing has to be
// asked for outright.
BodySchema overwrite_body() {
  return BodySchema()
      .field("force", Field::boolean().optional(false))
      .empty_body(BodySchema::EmptyBody::AsEmptyObject);
}

// The minimum length stops an empty name before any playbook is looked up.
BodySchema ingest_body() {
  return BodySchema()
      .field("playbook_name", Field::string().min_length(1))
      .field("publish_v1", Field::boolean().optional(false));
}

}  // namespace

// The lambdas return the handler's coroutine and hand it its own shared pointer, so the state
// stays alive until the answer is done.
http::Router workflow_routes(std::shared_ptr<AppState> state) {
  http::Router routes;
  // Fixed paths before the parameterised ones.
  routes.get("/workflows", [state](Request&) { return list_workflows(state); });
  routes.get("/workflows/available-playbooks",
             [state](Request&) { return available_playbooks(state); });
  routes.post("/workflows/ingest-from-playbook", ingest_body(),
              [state](Request& request) { return ingest_from_playbook(state, request); });
  routes.post("/workflows/{workflow_id}/publish",
              [state](Request& request) { return publish_workflow(state, request); });
  routes.get("/workflows/{workflow_id}/versions",
             [state](Request& request) { return list_versions(state, request); });
  routes.put("/workflows/{workflow_id}/versions/{version}", overwrite_body(),
             [state](Request& request) { return overwrite_version(state, request); });
  routes.del("/workflows/{workflow_id}/versions/{version}",
             [state](Request& request) { return delete_version(state, request); });
  routes.get("/playbook", [state](Request&) { return startup_playbook(state); });
  return routes;
}

}  // namespace orvik::operator_app
