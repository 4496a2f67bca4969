#pragma once
// The vault's git endpoints: a project's timeline and one commit's changes,
// the vault's sync status and a sync, the history settings, and the
// conflict copies a file-sync tool left in a project folder.
#include <memory>

#include "http/router.h"
#include "operator/app_state.h"

namespace orvik::operator_app {

http::Router vault_routes(std::shared_ptr<AppState> state);

}  // namespace orvik::operator_app
