#pragma once
// Searching every project of the vault, on a worker thread: the loop goes on
// serving (live streams too) while thousands of files are read.
#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "operator/app_state.h"
#include "project/vault_search.h"

namespace orvik::operator_app {

// Needs a configuration (ConflictError "Onboarding not complete").
boost::asio::awaitable<std::vector<project::SearchHit>> search_projects(AppState& state,
                                                                        std::string query,
                                                                        std::size_t limit);

}  // namespace orvik::operator_app
