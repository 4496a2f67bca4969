/*
 * Three POST handlers that turn a slug into a ProjectContext and pass it to the matching function
 * in file_handover. Each awaits that work before it answers, so a success reply means the work
 * returned without throwing; errors pass through uncaught. Opening a file or folder answers 204
 * with no body, while the export answers with the written file's name.
 */
#include "operator/desktop_routes.h"

#include "operator/file_handover.h"
#include "operator/project_access.h"
#include "operator/route_names.h"

namespace orvik::operator_app {

namespace {

// The state is taken by value so the coroutine keeps it alive across its suspension. The request
// is only a reference and must outlive the coroutine.
Answer obsidian(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  co_await open_in_obsidian(*state, project, request.param("name"));
  co_return Response::empty(204);
}

Answer open_folder(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  co_await reveal_project_folder(*state, project);
  co_return Response::empty(204);
}

Answer export_docx(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const std::string written = co_await export_to_word(*state, project, request.param("name"));
  co_return Response::json(Json{{"filename", written}});
}

}  // namespace

http::Router desktop_routes(std::shared_ptr<AppState> state) {
  http::Router routes;
  routes.post("/projects/{slug}/files/{name}/open-in-obsidian",
              [state](Request& request) { return obsidian(state, request); });
  routes.post("/projects/{slug}/open-folder",
              [state](Request& request) { return open_folder(state, request); });
  routes.post("/projects/{slug}/files/{name}/export-docx",
              [state](Request& request) { return export_docx(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
