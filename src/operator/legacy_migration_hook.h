#pragma once
// The migration check that the project detail and the stage operations run
// before they load a project's workflow: a project still on a legacy
// reference is migrated first, under its project lock, so concurrent
// requests migrate it once.
#include <boost/asio/awaitable.hpp>

#include "operator/app_state.h"
#include "operator/project_access.h"

namespace orvik::operator_app {

// Does nothing without a configuration or a located knowledge repository, or
// for a project that is not legacy (then without suspending; an index that
// cannot be read is left for the caller to report). After a migration the
// project's index is read afresh. A reference failure of the migration is a
// ConflictError "Legacy migration failed for project '<folder name>':
// <message>"; any other failure is the vault's (StoredDataError).
boost::asio::awaitable<void> migrate_if_legacy(AppState& state, const ProjectContext& project);

}  // namespace orvik::operator_app
