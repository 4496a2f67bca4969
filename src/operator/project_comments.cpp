/*
 * Runs the comment operations of a project as coroutines. Each change waits for the project's
 * lock, edits the stored threads, records the change under a short label and returns, holding the
 * lock until the record is made. If the edit throws, nothing is recorded and the lock is released.
 * State and project are taken by reference, so the caller must keep both alive until the coroutine
 * ends; texts and ids are taken by value because they must survive the wait for the lock.
 */
#include "operator/project_comments.h"

#include "http/worker_pool.h"
#include "operator/comment_answers.h"
#include "operator/vault_changes.h"

namespace orvik::operator_app {

boost::asio::awaitable<std::string> comment_listing(AppState& state,
                                                    const ProjectContext& project) {
  // The lambda may borrow from this frame, which stays suspended until the worker has finished.
  co_return co_await http::run_blocking(state.workers(),
                                        [&] { return comment_listing_json(project.folder); });
}

boost::asio::awaitable<project::Thread> add_thread(AppState& state, const ProjectContext& project,
                                                   NewThread thread) {
  const auto mutex = state.project_lock(project.folder);
  // Declared after the mutex handle, so it is destroyed first and unlocks while the handle still
  // exists.
  auto lock = co_await mutex->lock();
  auto added = project::add_thread(project.folder, thread.body, project.config.display_name,
                                   std::move(thread.stage), std::move(thread.file));
  // The label is built from the stored thread, since the stage and file of the argument have been
  // moved from.
  record_project_change(state, project.config,
                        {project.slug, "comment" + comment_place(added), added.body});
  co_return added;
}

boost::asio::awaitable<project::Reply> add_reply(AppState& state, const ProjectContext& project,
                                                 std::string thread_id, std::string body) {
  const auto mutex = state.project_lock(project.folder);
  auto lock = co_await mutex->lock();
  auto reply = project::add_reply(project.folder, thread_id, body, project.config.display_name);
  record_project_change(state, project.config, {project.slug, "reply to a comment", reply.body});
  co_return reply;
}

boost::asio::awaitable<project::Thread> set_thread_status(AppState& state,
                                                          const ProjectContext& project,
                                                          std::string thread_id,
                                                          project::CommentStatus status) {
  const auto mutex = state.project_lock(project.folder);
  auto lock = co_await mutex->lock();
  auto changed =
      project::set_status(project.folder, thread_id, status, project.config.display_name);
  const char* verb = status == project::CommentStatus::resolved ? "resolve" : "reopen";
  // The std::string is needed because two character pointers cannot be added.
  record_project_change(state, project.config,
                        {project.slug, verb + std::string(" a comment") + comment_place(changed)});
  co_return changed;
}

boost::asio::awaitable<void> delete_thread(AppState& state, const ProjectContext& project,
                                           std::string thread_id) {
  const auto mutex = state.project_lock(project.folder);
  auto lock = co_await mutex->lock();
  project::delete_thread(project.folder, thread_id);
  record_project_change(state, project.config, {project.slug, "delete a comment"});
}

}  // namespace orvik::operator_app
