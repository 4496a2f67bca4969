#include "operator/workflow_routes.h"

#include <string>

#include "core/quoting.h"
#include "core/utf8.h"
#include "operator/app.h"
#include "operator/route_names.h"
#include "project/project_pins.h"
#include "workflow/models.h"
#include "workflow/playbook_ingest.h"
#include "workflow/playbook_loader.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_resolver.h"
#include "workflow/workflow_versioning.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

// The workflow folder named by the path, checked before any path is built.
fs::path workflow_folder(const AppState& state, const Request& request) {
  const auto& config = require_config(state);
  const std::string& workflow_id = request.param("workflow_id");
  if (!workflow::matches_slug_re(workflow_id)) {
    throw HttpError(400, "Invalid workflow id: " + core::quote_value(workflow_id));
  }
  // Too long for a folder name: no such workflow can exist.
  if (!workflow::fits_folder_name(workflow_id)) {
    throw HttpError(404, "No workflow at " + core::quote_value(workflow_id));
  }
  return config.vault_root / "workflows" / workflow_id;
}

fs::path existing_workflow_folder(const AppState& state, const Request& request) {
  fs::path folder = workflow_folder(state, request);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    throw HttpError(404, "No workflow at " + core::quote_value(request.param("workflow_id")));
  }
  return folder;
}

Json version_row(const std::string& version, const std::vector<std::string>& pins) {
  return Json{{"version", version}, {"pin_count", pins.size()}, {"pinned_projects", pins}};
}

Answer list_workflows(std::shared_ptr<AppState> state) {
  Json rows = Json::array();
  for (const auto& summary : workflow::discover(require_config(*state).vault_root)) {
    rows.push_back(workflow::to_json(summary));
  }
  co_return Response::json(rows);
}

Answer publish_workflow(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = existing_workflow_folder(*state, request);
  co_return Response::json(Json{{"version", workflow::publish(folder)}});
}

Answer list_versions(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = existing_workflow_folder(*state, request);
  const fs::path& vault_root = state->config()->vault_root;
  const auto pins = project::pins_by_version(vault_root, request.param("workflow_id"));
  static const std::vector<std::string> none;
  Json versions = Json::array();
  for (const auto& version : workflow::list_versions(folder)) {
    const auto found = pins.find(version);
    versions.push_back(version_row(version, found == pins.end() ? none : found->second));
  }
  co_return Response::json(Json{{"versions", std::move(versions)}});
}

Answer overwrite_version(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = workflow_folder(*state, request);
  const std::string& version = request.param("version");
  // A segment such as ".." never reaches the file system.
  if (!workflow::version_number(version)) {
    const std::string missing = (folder / workflow::VERSIONS_DIRNAME).string() + "/" + version;
    throw HttpError(404, missing);
  }
  const auto pins = workflow::overwrite_version(folder, version, project::pins_in(state->config()->vault_root),
                                                request.json["force"].get<bool>());
  co_return Response::json(Json{{"overwritten", true}, {"pinned_projects", pins}});
}

Answer delete_version(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = workflow_folder(*state, request);
  // A segment that is no version name is refused there (404) before any
  // path is built from it.
  workflow::delete_version(folder, request.param("version"), project::pins_in(state->config()->vault_root));
  co_return Response::empty(204);
}

Answer available_playbooks(fs::path skills_root) {
  Json names = Json::array();
  for (const auto& skill_file : workflow::discover_playbooks(skills_root)) {
    names.push_back(core::decode_with_replacement(workflow::skill_folder_name(skill_file)));
  }
  co_return Response::json(Json{{"playbooks", std::move(names)}});
}

Answer ingest_from_playbook(std::shared_ptr<AppState> state, fs::path skills_root,
                            const Request& request) {
  const auto& config = require_config(*state);
  const auto& knowledge_repo = state->knowledge_repo();
  if (!knowledge_repo) throw HttpError(412, "knowledge_repo not configured (re-check onboarding)");
  const std::string& playbook_name = request.json["playbook_name"].get_ref<const std::string&>();
  const auto skill_file = workflow::find_playbook(skills_root, playbook_name);
  if (!skill_file) throw HttpError(404, "Playbook not found: " + playbook_name);
  const auto playbook = workflow::load_playbook(*skill_file);
  const auto publish_v1 = request.json["publish_v1"].get<bool>() ? workflow::PublishOnIngest::yes
                                                                  : workflow::PublishOnIngest::no;
  const fs::path folder = workflow::ingest_playbook(playbook, config.vault_root, *knowledge_repo, publish_v1);
  const auto versions = workflow::list_versions(folder);
  co_return Response::json(Json{{"workflow_id", folder.filename().string()},
                                {"version", versions.empty() ? Json(nullptr) : Json(versions.back())}});
}

Answer startup_playbook(std::shared_ptr<AppState> state) {
  co_return Response::json(workflow::to_json(require_playbook(*state)));
}

BodySchema overwrite_body() {
  return BodySchema()
      .field("force", Field::boolean().optional(false))
      .empty_body(BodySchema::EmptyBody::AsEmptyObject);
}

BodySchema ingest_body() {
  return BodySchema()
      .field("playbook_name", Field::string().min_length(1))
      .field("publish_v1", Field::boolean().optional(false));
}

}  // namespace

http::Router workflow_routes(std::shared_ptr<AppState> state, fs::path skills_root) {
  http::Router routes;
  // Fixed paths before the parameterised ones.
  routes.get("/workflows", [state](Request&) { return list_workflows(state); });
  routes.get("/workflows/available-playbooks",
             [skills_root](Request&) { return available_playbooks(skills_root); });
  routes.post("/workflows/ingest-from-playbook", ingest_body(), [state, skills_root](Request& request) {
    return ingest_from_playbook(state, skills_root, request);
  });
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
