#pragma once
// The reviewers' comment threads of a project. Every change is a read,
// modify and write of the one comments file, under the project's lock.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "operator/app_state.h"
#include "operator/project_access.h"
#include "project/comments_model.h"

namespace orvik::operator_app {

// Every thread as one line of JSON text; read on a worker. No lock: the file
// is replaced whole, so a read never sees half a write.
boost::asio::awaitable<std::string> comment_listing(AppState& state, const ProjectContext& project);

struct NewThread {
  std::string body;
  std::optional<std::string> stage;
  std::optional<std::string> file;
};
boost::asio::awaitable<project::Thread> add_thread(AppState& state, const ProjectContext& project,
                                                   NewThread thread);

boost::asio::awaitable<project::Reply> add_reply(AppState& state, const ProjectContext& project,
                                                 std::string thread_id, std::string body);

boost::asio::awaitable<project::Thread> set_thread_status(AppState& state,
                                                          const ProjectContext& project,
                                                          std::string thread_id,
                                                          project::CommentStatus status);

// An unknown id is no error: the thread is gone either way.
boost::asio::awaitable<void> delete_thread(AppState& state, const ProjectContext& project,
                                           std::string thread_id);

}  // namespace orvik::operator_app
