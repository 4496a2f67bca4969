#include "builder/workflow_routes.h"

#include <string>

#include "builder/config.h"
#include "builder/route_names.h"
#include "core/clock.h"
#include "core/quoting.h"
#include "core/unicode_text.h"
#include "core/utf8.h"
#include "project/project_pins.h"
#include "setup/onboarding.h"
#include "workflow/models.h"
#include "workflow/playbook_ingest.h"
#include "workflow/playbook_loader.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_versioning.h"

namespace fs = std::filesystem;

namespace orvik::builder {

namespace {

using Paths = std::shared_ptr<const BuilderPaths>;

BuilderConfig settings(const Paths& paths) {
  return load_config(paths->config_file);
}

// The path's workflow id, refused before any path is built from it.
const std::string& checked_id(const Request& request) {
  const std::string& workflow_id = request.param("workflow_id");
  if (!workflow::matches_slug_re(workflow_id)) {
    throw HttpError(400, "Invalid workflow id: " + core::quote_value(workflow_id));
  }
  // Too long for a folder name: no such workflow can exist.
  if (!workflow::fits_folder_name(workflow_id)) {
    throw HttpError(404, "No workflow at " + core::quote_value(workflow_id));
  }
  return workflow_id;
}

fs::path existing_workflow_folder(const fs::path& folder, const std::string& workflow_id) {
  std::error_code ignored;
  if (!fs::is_directory(folder, ignored)) {
    throw HttpError(404, "No workflow at " + core::quote_value(workflow_id));
  }
  return folder;
}

// The folder as it now reads, which is what the client gets to see.
Json stored_form(const fs::path& folder) {
  return workflow::to_json(workflow::load_workflow(folder));
}

void write_draft(const fs::path& shared_folder, const workflow::Workflow& draft) {
  try {
    workflow::save_workflow(shared_folder, draft);
  } catch (const workflow::WorkflowIOError& error) {
    throw HttpError(400, error.what());
  }
}

// The `updated` that an If-Match header holds, quotes allowed.
std::string expected_updated(std::string_view header) {
  std::string_view value = core::trim_white_space(header);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

// Without If-Match the later save wins; with it, a draft saved (or removed)
// since the client loaded it is not overwritten; "If-Match: *" only wants a
// draft to be there.
void check_unchanged_since_loaded(const Request& request, const fs::path& folder,
                                  const std::string& workflow_id) {
  const auto header = request.header("If-Match");
  if (!header) return;
  std::optional<std::string> stored_updated;
  try {
    stored_updated = stored_form(folder)["updated"].get<std::string>();
  } catch (const std::exception&) {
    // A draft that no longer loads has changed too.
  }
  // "*" asks only that a draft exists, whatever its stamp.
  const bool any = core::trim_white_space(*header) == "*";
  if (!stored_updated || (!any && *stored_updated != expected_updated(*header))) {
    throw HttpError(409, "Workflow " + core::quote_value(workflow_id) +
                             " was changed elsewhere; reload it before saving");
  }
}

Answer list_workflows(Paths paths) {
  const auto config = settings(paths);
  Json rows = Json::array();
  for (const auto& draft : workflow::list_workflows(config.shared_folder)) {
    const workflow::BuilderWorkflowSummary summary{draft.id, draft.name, draft.description,
                                                   static_cast<int>(draft.stages.size()), draft.updated};
    rows.push_back(workflow::to_json(summary));
  }
  co_return Response::json(rows);
}

Answer available_playbooks(Paths paths) {
  settings(paths);  // required, though unused: an unconfigured builder offers nothing
  Json names = Json::array();
  for (const auto& skill_file : workflow::discover_playbooks(paths->skills_root)) {
    names.push_back(core::decode_with_replacement(workflow::skill_folder_name(skill_file)));
  }
  co_return Response::json(Json{{"playbooks", std::move(names)}});
}

Answer ingest_from_playbook(Paths paths, const Request& request) {
  const auto config = settings(paths);
  const Json& name_member = request.json["playbook_name"];
  const std::string playbook_name = name_member.is_string() ? name_member.get<std::string>() : "";
  if (playbook_name.empty()) throw HttpError(400, "playbook_name is required");
  const auto publish_v1 = is_truthy(request.json["publish_v1"]) ? workflow::PublishOnIngest::yes
                                                                : workflow::PublishOnIngest::no;
  fs::path knowledge_repo;
  try {
    knowledge_repo = setup::discover_knowledge_repo(config.shared_folder, config.knowledge_repo);
  } catch (const core::NotFoundError& error) {
    throw HttpError(412, error.what());
  }
  const auto skill_file = workflow::find_playbook(paths->skills_root, playbook_name);
  if (!skill_file) throw HttpError(404, "Playbook not found: " + playbook_name);
  const auto playbook = workflow::load_playbook(*skill_file);
  fs::path folder;
  try {
    folder = workflow::ingest_playbook(playbook, config.shared_folder, knowledge_repo, publish_v1);
  } catch (const core::AlreadyExistsError& error) {
    const Json workflow_id = error.path().empty() ? Json(nullptr) : Json(error.path().filename().string());
    throw HttpError(409, Json{{"message", error.what()}, {"workflow_id", workflow_id}});
  }
  const auto versions = workflow::list_versions(folder);
  co_return Response::json(Json{{"workflow_id", folder.filename().string()},
                                {"version", versions.empty() ? Json(nullptr) : Json(versions.back())}});
}

Answer get_workflow(Paths paths, const Request& request) {
  const auto config = settings(paths);
  const std::string& workflow_id = checked_id(request);
  try {
    co_return Response::json(stored_form(workflow::workflow_folder(config.shared_folder, workflow_id)));
  } catch (const workflow::WorkflowIOError& error) {
    throw HttpError(404, error.what());
  } catch (const core::ValidationError& error) {
    throw HttpError(404, error.what());
  }
}

Answer save_draft(Paths paths, const Request& request) {
  workflow::Workflow draft = workflow::workflow_from_json(request.json);
  const auto config = settings(paths);
  const std::string& workflow_id = checked_id(request);
  if (draft.id != workflow_id) {
    throw HttpError(400, "Path id " + core::quote_value(workflow_id) + " does not match body id " +
                             core::quote_value(draft.id));
  }
  const fs::path folder = workflow::workflow_folder(config.shared_folder, workflow_id);
  check_unchanged_since_loaded(request, folder, workflow_id);
  draft.updated = core::local_date_time();
  write_draft(config.shared_folder, draft);
  co_return Response::json(stored_form(folder));
}

Answer create_draft(Paths paths, const Request& request) {
  workflow::Workflow draft = workflow::workflow_from_json(request.json);
  const auto config = settings(paths);
  const fs::path folder = workflow::workflow_folder(config.shared_folder, draft.id);
  std::error_code ignored;
  if (fs::exists(fs::symlink_status(folder, ignored))) {
    throw HttpError(409, "Workflow " + core::quote_value(draft.id) + " already exists");
  }
  const auto now = core::local_date_time();
  draft.created = now;
  draft.updated = now;
  write_draft(config.shared_folder, draft);
  co_return Response::json(stored_form(folder), 201);
}

Answer delete_draft(Paths paths, const Request& request) {
  const auto config = settings(paths);
  const std::string& workflow_id = checked_id(request);
  try {
    workflow::delete_workflow(config.shared_folder, workflow_id, project::pins_in(config.shared_folder));
  } catch (const workflow::WorkflowIOError& error) {
    throw HttpError(400, error.what());
  }
  co_return Response::empty(204);
}

Answer publish_draft(Paths paths, const Request& request) {
  const auto config = settings(paths);
  const std::string& workflow_id = checked_id(request);
  const fs::path folder =
      existing_workflow_folder(workflow::workflow_folder(config.shared_folder, workflow_id), workflow_id);
  co_return Response::json(Json{{"version", workflow::publish(folder)}});
}

Answer list_versions(Paths paths, const Request& request) {
  const auto config = settings(paths);
  const std::string& workflow_id = checked_id(request);
  const fs::path folder =
      existing_workflow_folder(workflow::workflow_folder(config.shared_folder, workflow_id), workflow_id);
  // One pass over the project indexes for every version.
  const auto pins = project::pins_by_version(config.shared_folder, workflow_id);
  Json versions = Json::array();
  for (const auto& version : workflow::list_versions(folder)) {
    const auto found = pins.find(version);
    const Json pinned = found == pins.end() ? Json::array() : Json(found->second);
    versions.push_back(Json{{"version", version}, {"pin_count", pinned.size()}, {"pinned_projects", pinned}});
  }
  co_return Response::json(Json{{"versions", std::move(versions)}});
}

Answer overwrite_version(Paths paths, const Request& request) {
  const bool force = is_truthy(request.json["force"]);
  const auto config = settings(paths);
  const std::string& workflow_id = checked_id(request);
  const fs::path folder = workflow::workflow_folder(config.shared_folder, workflow_id);
  const std::string& version = request.param("version");
  // A segment such as ".." never reaches the file system.
  if (!workflow::version_number(version)) {
    throw HttpError(404, (folder / workflow::VERSIONS_DIRNAME).string() + "/" + version);
  }
  const auto pins =
      workflow::overwrite_version(folder, version, project::pins_in(config.shared_folder), force);
  co_return Response::json(Json{{"overwritten", true}, {"pinned_projects", pins}});
}

Answer delete_version(Paths paths, const Request& request) {
  const auto config = settings(paths);
  const std::string& workflow_id = checked_id(request);
  // A segment that is no version name is refused there (404) before any
  // path is built from it.
  workflow::delete_version(workflow::workflow_folder(config.shared_folder, workflow_id),
                           request.param("version"), project::pins_in(config.shared_folder));
  co_return Response::empty(204);
}

// Any JSON object; the handler reads the members it knows.
BodySchema any_object() {
  return BodySchema();
}

BodySchema ingest_body() {
  return BodySchema()
      .field("playbook_name", Field::string().nullable().optional(""))
      .field("publish_v1", Field::any().optional(false));
}

BodySchema overwrite_body() {
  return BodySchema()
      .field("force", Field::any().optional(false))
      .empty_body(BodySchema::EmptyBody::AsEmptyObject);
}

}  // namespace

http::Router workflow_routes(Paths paths) {
  http::Router routes;
  // Fixed paths before the parameterised ones.
  routes.get("/workflows", [paths](Request&) { return list_workflows(paths); });
  routes.get("/workflows/available-playbooks", [paths](Request&) { return available_playbooks(paths); });
  routes.post("/workflows/ingest-from-playbook", ingest_body(),
              [paths](Request& request) { return ingest_from_playbook(paths, request); });
  routes.get("/workflows/{workflow_id}", [paths](Request& request) { return get_workflow(paths, request); });
  routes.put("/workflows/{workflow_id}", any_object(),
             [paths](Request& request) { return save_draft(paths, request); });
  routes.post("/workflows", any_object(), [paths](Request& request) { return create_draft(paths, request); });
  routes.del("/workflows/{workflow_id}", [paths](Request& request) { return delete_draft(paths, request); });
  routes.post("/workflows/{workflow_id}/publish",
              [paths](Request& request) { return publish_draft(paths, request); });
  routes.get("/workflows/{workflow_id}/versions",
             [paths](Request& request) { return list_versions(paths, request); });
  routes.put("/workflows/{workflow_id}/versions/{version}", overwrite_body(),
             [paths](Request& request) { return overwrite_version(paths, request); });
  routes.del("/workflows/{workflow_id}/versions/{version}",
             [paths](Request& request) { return delete_version(paths, request); });
  return routes;
}

}  // namespace orvik::builder
