#include "operator/desktop_routes.h"

#include "core/quoting.h"
#include "desktop/launchers.h"
#include "desktop/word_export.h"
#include "http/worker_pool.h"
#include "operator/app.h"
#include "operator/project_routes.h"
#include "operator/route_names.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

bool has_markdown_extension(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension.size() == 3 && extension[0] == '.' &&
         (extension[1] == 'm' || extension[1] == 'M') && (extension[2] == 'd' || extension[2] == 'D');
}

// The named file of the project, after the configuration, project and file
// name guards; 404 unless it is a regular file.
fs::path project_file(const AppState& state, const Request& request) {
  const fs::path folder = project_dir(state, request.param("slug"));
  const std::string& name = request.param("name");
  const fs::path path = safe_child(folder, name);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    throw HttpError(404, "File " + core::quote_value(name) + " not found");
  }
  return path;
}

Answer open_in_obsidian(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path vault_root = require_config(*state).vault_root;
  const fs::path file = project_file(*state, request);
  co_await http::run_blocking(state->workers(),
                              [&] { desktop::open_file_in_obsidian(vault_root, file); });
  co_return Response::empty(204);
}

Answer open_folder(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  co_await http::run_blocking(state->workers(), [&] { desktop::open_folder(folder); });
  co_return Response::empty(204);
}

Answer export_docx(std::shared_ptr<AppState> state, const Request& request) {
  const setup::OnboardingConfig config = require_config(*state);
  const fs::path source = project_file(*state, request);
  if (!has_markdown_extension(source)) throw HttpError(400, "Only .md files can be exported");
  const fs::path output = fs::path(source).replace_extension(".docx");
  // The script derives the document's title itself.
  const auto result = co_await http::run_blocking(state->workers(), [&] {
    return desktop::export_markdown_to_docx(source, output, std::nullopt, config.vault_root,
                                            config.knowledge_repo);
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
