/*
 * Runs a vault-wide search on a worker and hands its hits back to the awaiting coroutine.
 */
#include "operator/project_search.h"

#include "http/worker_pool.h"
#include "operator/project_access.h"

namespace orvik::operator_app {

boost::asio::awaitable<std::vector<project::SearchHit>> search_projects(AppState& state,
                                                                        std::string query,
                                                                        std::size_t limit) {
  // Read before the worker starts, so a missing configuration throws without queuing a search.
  const auto vault_root = require_config(state).vault_root;
  co_return co_await http::run_blocking(
      state.workers(), [&] { return project::search_vault(vault_root, query, limit); });
}

}  // namespace orvik::operator_app
