#pragma once
// The migration check that the project detail and the stage routes run before
// they load a project's workflow: a project still on a legacy reference is
// migrated first, under its project lock, so concurrent requests migrate it
// once.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "operator/app_state.h"

namespace orvik::operator_app {

// Does nothing without a configuration or a located knowledge repository, or
// for a project that is not legacy (then without suspending). A reference
// failure of the migration answers 409 "Legacy migration failed for project
// '<folder name>': <message>".
boost::asio::awaitable<void> migrate_if_legacy(AppState& state, std::filesystem::path project_folder);

// The reference project creation uses when the request names none:
// "playbook:<id>" of the start-up playbook; none without one.
std::optional<std::string> default_workflow_ref(const AppState& state);

}  // namespace orvik::operator_app
