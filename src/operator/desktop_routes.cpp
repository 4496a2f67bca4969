#include "operator/desktop_routes.h"

#include "desktop/launchers.h"
#include "desktop/word_export.h"
#include "http/worker_pool.h"
#include "operator/app.h"
#include "operator/route_names.h"
#include "project/project_files.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

bool has_markdown_extension(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension.size() == 3 && extension[0] == '.' &&
         (extension[1] == 'm' || extension[1] == 'M') && (extension[2] == 'd' || extension[2] == 'D');
}

Answer open_in_obsidian(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const fs::path file = project::existing_project_file(project.folder, request.param("name"));
  co_await http::run_blocking(state->workers(), [&] {
    desktop::open_file_in_obsidian(project.config.vault_root, file);
  });
  co_return Response::empty(204);
}

Answer open_folder(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  co_await http::run_blocking(state->workers(), [&] { desktop::open_folder(folder); });
  co_return Response::empty(204);
}

Answer export_docx(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const fs::path source = project::existing_project_file(project.folder, request.param("name"));
  if (!has_markdown_extension(source)) {
    throw core::InvalidInputError("Only .md files can be exported");
  }
  const fs::path output = fs::path(source).replace_extension(".docx");
  // The script derives the document's title itself.
  const auto result = co_await http::run_blocking(state->workers(), [&] {
    return desktop::export_markdown_to_docx(source, output, std::nullopt,
                                            project.config.vault_root,
                                            project.config.knowledge_repo);
  });
  co_return Response::json(Json{{"filename", result.output_path.filename().string()}});
}

}  // namespace

http::Router desktop_routes(std::shared_ptr<AppState> state) {
  http::Router routes;
  routes.post("/projects/{slug}/files/{name}/open-in-obsidian",
              [state](Request& request) { return open_in_obsidian(state, request); });
  routes.post("/projects/{slug}/open-folder",
              [state](Request& request) { return open_folder(state, request); });
  routes.post("/projects/{slug}/files/{name}/export-docx",
              [state](Request& request) { return export_docx(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
