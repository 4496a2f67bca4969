/*
 * Resolves a project file by name in the calling coroutine, then runs the desktop program or the
 * conversion through run_blocking on the state's workers and awaits it. A failed lookup therefore
 * surfaces before a worker is used. The lambdas capture by reference, so the project and the
 * coroutine's locals must stay alive until the worker is done.
 */
#include "operator/file_handover.h"

#include "core/errors.h"
#include "desktop/launchers.h"
#include "desktop/word_export.h"
#include "http/worker_pool.h"
#include "project/project_files.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

// The size test comes first so the indexing stays in range. "notes.MD" gives ".MD" and passes,
// "notes.markdown" fails on length, and a file named just ".md" has an empty extension and fails
// too.
bool has_markdown_extension(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension.size() == 3 && extension[0] == '.' &&
         (extension[1] == 'm' || extension[1] == 'M') &&
         (extension[2] == 'd' || extension[2] == 'D');
}

}  // namespace

boost::asio::awaitable<void> open_in_obsidian(AppState& state, const ProjectContext& project,
                                              const std::string& name) {
  const fs::path file = project::named_project_file(project.folder, name);
  co_await http::run_blocking(
      state.workers(), [&] { desktop::open_file_in_obsidian(project.config.vault_root, file); });
}

boost::asio::awaitable<void> reveal_project_folder(AppState& state, const ProjectContext& project) {
  co_await http::run_blocking(state.workers(), [&] { desktop::open_folder(project.folder); });
}

boost::asio::awaitable<std::string> export_to_word(AppState& state, const ProjectContext& project,
                                                   const std::string& name) {
  const fs::path source = project::existing_project_file(project.folder, name);
  if (!has_markdown_extension(source))
    throw core::InvalidInputError("Only .md files can be exported");
  // replace_extension changes the path in place, so it works on a copy: "plan.md" stays the source
  // and "plan.docx" beside it is the output.
  const fs::path output = fs::path(source).replace_extension(".docx");
  // The script derives the document's title itself.
  const auto result = co_await http::run_blocking(state.workers(), [&] {
    return desktop::export_markdown_to_docx(source, output, std::nullopt, project.config.vault_root,
                                            project.config.knowledge_repo);
  });
  co_return result.output_path.filename().string();
}

}  // namespace orvik::operator_app
