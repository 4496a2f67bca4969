#pragma once
// Handing a project's files to the desktop: a file opened in Obsidian, the
// project folder revealed in the file browser, a Markdown file exported to
// Word. Each waits for its program on a worker thread, so the loop serves on.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "operator/app_state.h"
#include "operator/project_access.h"

namespace orvik::operator_app {

// A file reached through a link opens the link's target, which must lie in
// the vault (desktop::LaunchTargetError otherwise).
boost::asio::awaitable<void> open_in_obsidian(AppState& state, const ProjectContext& project,
                                              const std::string& name);

boost::asio::awaitable<void> reveal_project_folder(AppState& state, const ProjectContext& project);

// InvalidInputError "Only .md files can be exported" for another file;
// gives the written document's file name.
boost::asio::awaitable<std::string> export_to_word(AppState& state, const ProjectContext& project,
                                                   const std::string& name);

}  // namespace orvik::operator_app
