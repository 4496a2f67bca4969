#pragma once
// The project listing as the dashboard asks for it: every project's members
// with its workflow's stages last (and its conflict copies, when its folder
// holds any), as one line of JSON text.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "core/json_text.h"
#include "operator/app_state.h"
#include "workflow/models.h"

namespace orvik::operator_app {

// The stage as the front end sees it: no prompt, no capability pack.
core::Json stage_to_json(const workflow::Stage& stage);

// The array of projects, each with "stages" after its members (null for a
// project whose workflow does not load: one broken project never fails the
// list), then "conflict_copies" for a folder that holds some. Reads every
// index, thousands for a large vault: for a worker thread. No migration
// runs here.
std::string project_listing_json(const std::filesystem::path& vault_root);

// The listing read on a worker. One reading at a time: requests that arrive
// while one is under way wait for it and all get its one text, so a burst
// of dashboards holds one answer in memory, not one each. A request that
// comes after a reading has ended starts a new one, which sees every change
// made before it.
boost::asio::awaitable<std::shared_ptr<const std::string>> shared_project_listing(AppState& state);

}  // namespace orvik::operator_app
