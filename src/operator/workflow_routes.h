#pragma once
// The workflow catalogue endpoints (under /api): the picker list of central
// workflows, publishing a draft, versions with the projects pinned to each,
// overwriting and deleting a version under pin protection, the installed
// playbooks and their ingest, and the start-up playbook for older front ends.
// Each route checks its inputs and calls the workflow layer; `skills_root`
// is looked at afresh on every call.
#include <filesystem>
#include <memory>

#include "http/router.h"
#include "operator/app_state.h"

namespace orvik::operator_app {

http::Router workflow_routes(std::shared_ptr<AppState> state);

}  // namespace orvik::operator_app
