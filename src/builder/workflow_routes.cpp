/*
 * Maps HTTP requests under /workflows to the draft functions and the version catalogue.
 * workflow_routes binds each path to a small coroutine, which loads the settings, takes its
 * arguments from the path, the If-Match header or the JSON body, makes the call and wraps the
 * result as a response. No handler catches anything: errors from the layers below leave through
 * the coroutine for the code that runs it. The body schemas run ahead of the handlers, which rely
 * on them for the shape of `request.json`.
 */
#include "builder/workflow_routes.h"

#include <string>

#include "builder/route_names.h"
#include "builder/workflow_drafts.h"
#include "core/unicode_text.h"
#include "project/workflow_catalogue.h"
#include "workflow/models.h"

namespace orvik::builder {

namespace {

using Paths = std::shared_ptr<const BuilderPaths>;

// Called within each handler and not once in workflow_routes, so the routes hold only the paths
// and no settings from an earlier request.
BuilderConfig settings(const Paths& paths) {
  return load_config(paths->config_file);
}

// Hands on a reference obtained from the request, so it must not be kept beyond the request's
// life.
const std::string& workflow_id(const Request& request) {
  return request.param("workflow_id");
}

// An If-Match header as a save condition: "*" wants any draft, anything
// else the `updated` it holds, quotes allowed.
std::optional<SaveCondition> save_condition(const Request& request) {
  const auto header = request.header("If-Match");
  if (!header) return std::nullopt;
  std::string_view value = core::trim_white_space(*header);
  // Compared before the quotes are stripped, so only a bare * means any draft; "*" in quotes is
  // taken as an `updated` text.
  if (value == "*") return SaveCondition{std::nullopt, true};
  // "abc" in quotes becomes abc, while text without quotes stays as it is. The size test matters
  // for a lone quote mark, which is both front and back: it is kept whole, where size() - 2 would
  // wrap around.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return SaveCondition{std::string(value), false};
}

// `paths` is taken by value here and in the other handlers because a coroutine copies such
// parameters into its frame, which keeps the BuilderPaths alive across suspensions. A `const
// Request&` is stored only as a reference, so the caller must keep the request until the answer is
// complete.
Answer list_workflows(Paths paths) {
  Json rows = Json::array();
  for (const auto& summary : list_drafts(settings(paths)))
    rows.push_back(workflow::to_json(summary));
  co_return Response::json(rows);
}

Answer available_playbooks(Paths paths) {
  settings(paths);  // required, though unused: an unconfigured builder offers nothing
  co_return Response::json(
      Json{{"playbooks", project::available_playbook_names(paths->skills_root)}});
}

Answer ingest_from_playbook(Paths paths, const Request& request) {
  const auto config = settings(paths);
  const Json& name_member = request.json["playbook_name"];
  // The schema lets a null or absent name through; null becomes "" here, so both end in the same
  // 400 as an empty name.
  const std::string playbook_name = name_member.is_string() ? name_member.get<std::string>() : "";
  if (playbook_name.empty()) throw HttpError(400, "playbook_name is required");
  const auto ingested = ingest_playbook(config, paths->skills_root, playbook_name,
                                        is_truthy(request.json["publish_v1"]));
  co_return Response::json(Json{{"workflow_id", ingested.workflow_id},
                                {"version", core::optional_text(ingested.version)}});
}

Answer get_workflow(Paths paths, const Request& request) {
  co_return Response::json(stored_draft(settings(paths), workflow_id(request)));
}

Answer put_workflow(Paths paths, const Request& request) {
  // The body is parsed before the settings are loaded, so a malformed workflow is reported first.
  // any_object checks no members, which leaves the whole check of the body to this call.
  workflow::Workflow draft = workflow::workflow_from_json(request.json);
  const auto config = settings(paths);
  co_return Response::json(
      save_draft(config, workflow_id(request), std::move(draft), save_condition(request)));
}

Answer post_workflow(Paths paths, const Request& request) {
  workflow::Workflow draft = workflow::workflow_from_json(request.json);
  co_return Response::json(create_draft(settings(paths), std::move(draft)), 201);
}

Answer remove_workflow(Paths paths, const Request& request) {
  delete_draft(settings(paths), workflow_id(request));
  co_return Response::empty(204);
}

Answer publish(Paths paths, const Request& request) {
  co_return Response::json(Json{{"version", publish_draft(settings(paths), workflow_id(request))}});
}

Answer list_versions(Paths paths, const Request& request) {
  Json versions = Json::array();
  for (const auto& row :
       project::versions_with_pins(settings(paths).shared_folder, workflow_id(request))) {
    // The count is taken from the same list that is sent, so the two agree: two pinning projects
    // give a pin_count of 2.
    versions.push_back(Json{{"version", row.version},
                            {"pin_count", row.pinned_projects.size()},
                            {"pinned_projects", row.pinned_projects}});
  }
  co_return Response::json(Json{{"versions", std::move(versions)}});
}

Answer overwrite_version(Paths paths, const Request& request) {
  const bool force = is_truthy(request.json["force"]);
  // Reaching the response means the overwrite went through, since a refusal can only leave as an
  // exception; that is why `overwritten` is a constant true.
  const auto pins = project::overwrite_pinned_version(
      settings(paths).shared_folder, workflow_id(request), request.param("version"), force);
  co_return Response::json(Json{{"overwritten", true}, {"pinned_projects", pins}});
}

Answer delete_version(Paths paths, const Request& request) {
  project::delete_unpinned_version(settings(paths).shared_folder, workflow_id(request),
                                   request.param("version"));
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

// An empty body is read as {}, so a plain PUT without one is an overwrite with `force` false.
BodySchema overwrite_body() {
  return BodySchema()
      .field("force", Field::any().optional(false))
      .empty_body(BodySchema::EmptyBody::AsEmptyObject);
}

}  // namespace

// Each lambda copies the shared pointer, so the returned router keeps the paths alive by itself.
http::Router workflow_routes(Paths paths) {
  http::Router routes;
  // Fixed paths before the parameterised ones.
  routes.get("/workflows", [paths](Request&) { return list_workflows(paths); });
  // This path also fits /workflows/{workflow_id}; placed after that route, "available-playbooks"
  // could be taken for a workflow's id.
  routes.get("/workflows/available-playbooks", [paths](Request&) { return available_playbooks(paths); });
  routes.post("/workflows/ingest-from-playbook", ingest_body(),
              [paths](Request& request) { return ingest_from_playbook(paths, request); });
  routes.get("/workflows/{workflow_id}", [paths](Request& request) { return get_workflow(paths, request); });
  routes.put("/workflows/{workflow_id}", any_object(),
             [paths](Request& request) { return put_workflow(paths, request); });
  routes.post("/workflows", any_object(),
              [paths](Request& request) { return post_workflow(paths, request); });
  routes.del("/workflows/{workflow_id}",
             [paths](Request& request) { return remove_workflow(paths, request); });
  routes.post("/workflows/{workflow_id}/publish",
              [paths](Request& request) { return publish(paths, request); });
  routes.get("/workflows/{workflow_id}/versions",
             [paths](Request& request) { return list_versions(paths, request); });
  routes.put("/workflows/{workflow_id}/versions/{version}", overwrite_body(),
             [paths](Request& request) { return overwrite_version(paths, request); });
  routes.del("/workflows/{workflow_id}/versions/{version}",
             [paths](Request& request) { return delete_version(paths, request); });
  return routes;
}

}  // namespace orvik::builder
