/*
 * Turns HTTP requests about projects into calls on the operator and project layers, and their
 * results into responses. The body schemas are attached to the routes, so handlers read the JSON
 * members by type without checking them again. Handlers that work on an existing project first
 * resolve the slug from the path, and the resulting context supplies the folder for what follows.
 * Handlers are coroutines: the long readings are awaited, while the short ones run straight
 * through to their answer.
 */
#include "operator/project_routes.h"

#include <optional>
#include <string>

#include "core/quoting.h"
#include "http/worker_pool.h"
#include "operator/project_access.h"
#include "operator/project_answers.h"
#include "operator/project_detail.h"
#include "operator/project_file_saves.h"
#include "operator/project_lifecycle.h"
#include "operator/project_list.h"
#include "operator/route_names.h"
#include "project/project_events.h"
#include "project/project_files.h"
#include "workflow/workflow_resolver.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

// ---------------------------------------------------------------------------
// Bodies

std::optional<std::string> refuse_unsafe_slug(const Json& value) {
  // A check gives nullopt to accept the value and a message to refuse it. get_ref needs a JSON
  // string, so this belongs on string fields only.
  if (project::is_safe_slug(value.get_ref<const std::string&>())) return std::nullopt;
  return "slug must not start with '.'";
}

// Two ways to refuse: a reference that does not parse gives the parser's own message, and one that
// parses as legacy gives the message below. Whether the workflow exists is not looked up here.
std::optional<std::string> refuse_unusable_ref(const Json& value) {
  const auto& ref = value.get_ref<const std::string&>();
  try {
    if (workflow::parse_ref(ref).kind != workflow::RefKind::legacy) return std::nullopt;
  } catch (const workflow::WorkflowRefError& error) {
    return std::string(error.what());
  }
  return "Legacy workflow_ref " + core::quote_value(ref) +
         " not allowed for new projects; use '<id>@vN' or '<id>@draft'";
}

// The slug needs 1 to 120 characters and must pass both the pattern and the check. workflow_ref
// may be left out or null, but an empty string is refused by its minimum length.
BodySchema new_project_body() {
  return BodySchema()
      .field("slug", Field::string()
                         .min_length(1)
                         .max_length(120)
                         .pattern(std::string(project::SAFE_SLUG_PATTERN))
                         .check(refuse_unsafe_slug))
      .field("client", Field::string().min_length(1).max_length(200))
      .field("workflow_ref",
             Field::string().optional().nullable().min_length(1).max_length(200).check(
                 refuse_unusable_ref));
}

// No minimum length, so an empty string is valid content; a note block, by contrast, needs at
// least one character.
BodySchema file_write_body() {
  return BodySchema().field("content", Field::string());
}

BodySchema notes_append_body() {
  return BodySchema().field("block", Field::string().min_length(1));
}

// ---------------------------------------------------------------------------
// Projects

// Reads thousands of files for a large vault: on a worker, so the loop goes
// on serving other clients and streams; requests arriving together share one
// reading and one answer.
Answer list_projects(std::shared_ptr<AppState> state) {
  co_return Response::shared_text(co_await shared_project_listing(*state), "application/json");
}

// As in the other handlers, `state` is taken by value, so the coroutine frame keeps it alive
// across suspension. `request` is only a reference and has to outlive the coroutine.
Answer open_project(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  co_return Response::text(co_await project_detail(*state, project), "application/json");
}

Answer create_project(std::shared_ptr<AppState> state, const Request& request) {
  // A null reference becomes nullopt in NewProject rather than an empty string.
  const Json& ref = request.json["workflow_ref"];
  const NewProject wanted{request.json["slug"].get<std::string>(),
                          request.json["client"].get<std::string>(),
                          ref.is_string() ? std::optional(ref.get<std::string>()) : std::nullopt};
  // The qualified name reaches the function of the enclosing namespace; this handler has the same
  // name in the unnamed one.
  co_return Response::text(project_json(operator_app::create_project(*state, wanted)),
                           "application/json", 201);
}

Answer delete_project(std::shared_ptr<AppState> state, const Request& request) {
  // The slug is resolved first, so when that throws nothing is deleted.
  operator_app::delete_project(*state, resolve_project(*state, request.param("slug")));
  co_return Response::empty(204);
}

// ---------------------------------------------------------------------------
// Files, event log and notes

Answer list_files(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  Json entries = Json::array();
  for (const auto& file : project::list_project_files(project.folder)) {
    entries.push_back(Json{{"name", file.name}, {"size", file.size}, {"modified", file.modified}});
  }
  co_return Response::json(entries);
}

// Larger files go out in pieces straight from the disk.
constexpr std::uint64_t FILE_READ_WHOLE_UP_TO = 1024 * 1024;

// The opened result holds either a file to stream or the text already read; a null `file` means
// the text. The headers are set after that choice, so both forms carry them.
Response file_answer(const fs::path& folder, std::string_view name) {
  auto opened = project::open_project_file_text(folder, name, FILE_READ_WHOLE_UP_TO);
  constexpr std::string_view media_type = "text/markdown; charset=utf-8";
  Response response = opened.file ? Response::from_file(std::move(opened.file), std::string(media_type))
                                  : Response::text(std::move(opened.text), std::string(media_type));
  // Vault text is anyone's: opened directly, it must not run as a page of
  // this origin nor be sniffed into one.
  response.headers.set("X-Content-Type-Options", "nosniff");
  // The sandbox gives a directly opened document an opaque origin without scripts, and default-src
  // 'none' keeps it from loading resources.
  response.headers.set("Content-Security-Policy", "sandbox; default-src 'none'");
  return response;
}

Answer read_file(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  // A reference into the request, captured by reference again in the worker's function. Both stay
  // valid because this coroutine is suspended, its frame intact, until the worker has finished.
  const std::string& name = request.param("name");
  // The whole file is read (or checked for UTF-8) before the answer: off the loop.
  co_return co_await http::run_blocking(state->workers(),
                                        [&] { return file_answer(project.folder, name); });
}

Answer write_file(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  save_project_file(*state, project, request.param("name"),
                    request.json["content"].get_ref<const std::string&>());
  co_return Response::empty(204);
}

Answer list_events(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  // Starts as an array, so a project without events answers [] and not null.
  Json rows = Json::array();
  for (const auto& row : project::read_events(project.folder)) {
    rows.push_back(Json{{"stamp", row.stamp}, {"summary", row.summary}});
  }
  co_return Response::json(rows);
}

Answer append_notes(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  append_project_note(*state, project, request.json["block"].get_ref<const std::string&>());
  co_return Response::empty(204);
}

}  // namespace

// Each lambda holds its own copy of the shared pointer, so the router keeps the application state
// alive for as long as it exists. The names in braces are the ones handlers pass to request.param,
// so the two must be changed together.
http::Router project_routes(std::shared_ptr<AppState> state) {
  http::Router routes;
  routes.get("/projects", [state](Request&) { return list_projects(state); });
  routes.post("/projects", new_project_body(),
              [state](Request& request) { return create_project(state, request); });
  routes.get("/projects/{slug}",
             [state](Request& request) { return open_project(state, request); });
  routes.del("/projects/{slug}",
             [state](Request& request) { return delete_project(state, request); });
  routes.get("/projects/{slug}/files",
             [state](Request& request) { return list_files(state, request); });
  routes.get("/projects/{slug}/files/{name}",
             [state](Request& request) { return read_file(state, request); });
  routes.put("/projects/{slug}/files/{name}", file_write_body(),
             [state](Request& request) { return write_file(state, request); });
  routes.get("/projects/{slug}/events",
             [state](Request& request) { return list_events(state, request); });
  routes.post("/projects/{slug}/notes/append", notes_append_body(),
              [state](Request& request) { return append_notes(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
