#include "operator/project_list.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/logging.h"
#include "http/worker_pool.h"
#include "operator/conflict_copy_members.h"
#include "operator/project_access.h"
#include "operator/project_answers.h"
#include "project/project_files.h"
#include "project/project_listing.h"
#include "workflow/parsed_workflows.h"
#include "workflow/workflow_resolver.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

using core::Json;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = core::get_logger("operator.projects");
  return instance;
}

Json stages_to_json(const workflow::Workflow& workflow) {
  Json stages = Json::array();
  for (const auto& stage : workflow.stages) stages.push_back(stage_to_json(stage));
  return stages;
}

// Each workflow's stage list as JSON text, written once per listing: a
// thousand projects pinned to one version share it. Holding the workflows
// keeps their keys unique.
class ListedStages {
 public:
  const std::string& of(const std::shared_ptr<const workflow::Workflow>& workflow) {
    auto found = stages_.find(workflow);
    if (found == stages_.end()) {
      found = stages_.emplace(workflow, core::dump_json_line(stages_to_json(*workflow))).first;
    }
    return found->second;
  }

 private:
  std::map<std::shared_ptr<const workflow::Workflow>, std::string> stages_;
};

std::string_view listed_stages(const project::ListedProject& project, const fs::path& projects_root,
                               workflow::WorkflowCache& workflows, ListedStages& listed) {
  const project::ProjectMeta& meta = project.meta;
  try {
    // The listing has just looked for the overlay file; a folder without
    // one needs no second look.
    if (project.without_overlay) {
      return listed.of(
          workflow::load_pinned_workflow_without_overlay(meta.slug, meta.workflow_ref, workflows));
    }
    return listed.of(
        workflow::load_pinned_workflow(projects_root / meta.slug, meta.workflow_ref, workflows));
  } catch (const workflow::WorkflowRefError& error) {
    logger()->debug("Skipping stages for {}: {}", meta.slug, error.what());
  } catch (const std::exception& error) {
    logger()->warn("Skipping unreadable workflow for {}: {}", meta.slug, error.what());
  }
  return "null";
}

// Room enough for the project's members however its text is escaped (a
// character takes at most six bytes in JSON), its stages and its copies:
// room reserved and never written to costs no memory, and the answer is
// written once into one buffer that never moves.
std::size_t members_bound(const project::ProjectMeta& meta) {
  constexpr std::size_t NAMES = 512;  // member names, separators, numbers, the date
  const auto text = [](const std::string& value) { return 6 * value.size() + 2; };
  const auto optional = [&](const std::optional<std::string>& value) {
    return value ? text(*value) : 4;
  };
  std::size_t size = NAMES + text(meta.slug) + text(meta.client) + text(meta.phase) +
                     optional(meta.last_event) + optional(meta.spec_link) +
                     optional(meta.workflow_ref);
  for (const auto& tag : meta.bit_us_tags) size += text(tag) + 2;
  for (const auto& [stage_id, values] : meta.stage_inputs) {
    size += text(stage_id) + 6;
    for (const auto& [key, value] : values) size += text(key) + text(value) + 4;
  }
  return size;
}

std::size_t copies_bound(const std::vector<project::ConflictCopy>& copies) {
  std::size_t size = 32;
  for (const auto& copy : copies) size += 6 * (copy.name.size() + copy.original.size()) + 40;
  return size;
}

}  // namespace

Json stage_to_json(const workflow::Stage& stage) {
  Json json = workflow::to_json(stage);
  json.erase("prompt");
  json.erase("capability_pack_override");
  return json;
}

// Written as text so that the shared stage lists are not copied into every
// project's tree.
std::string project_listing_json(const fs::path& vault_root) {
  const fs::path projects_root = vault_root / project::PROJECTS_DIRNAME;
  // Lives for this listing only; what it keeps between listings is checked
  // against the files, so hand edits show on the next one.
  workflow::WorkflowCache workflows(vault_root);
  const workflow::ParsedWorkflows::InUse parsed(workflow::parsed_workflows());
  ListedStages listed;
  const std::vector<project::ListedProject> projects =
      project::list_listed_projects(vault_root, folder_scans());
  std::vector<std::string_view> stages;
  stages.reserve(projects.size());
  std::size_t bound = 2;
  for (const auto& project : projects) {
    stages.push_back(listed_stages(project, projects_root, workflows, listed));
    bound += members_bound(project.meta) + stages.back().size() +
             copies_bound(project.conflict_copies) + 16;
  }
  std::string body;
  body.reserve(bound);
  body += '[';
  for (std::size_t i = 0; i < projects.size(); ++i) {
    if (i > 0) body += ", ";
    append_project_members(body, projects[i].meta);
    body += ", \"stages\": ";
    body += stages[i];
    append_conflict_copies_member(body, projects[i].conflict_copies);
    body += '}';
  }
  body += ']';
  logger()->debug("Projects listed ({})", projects.size());
  return body;
}

struct ListingFlight {
  ListingFlight(const boost::asio::any_io_executor& executor, fs::path vault)
      : vault_root(std::move(vault)),
        done(executor, boost::asio::steady_timer::time_point::max()) {}

  fs::path vault_root;
  // What waiters wait on; cancelled once the reading has ended.
  boost::asio::steady_timer done;
  bool finished = false;
  std::shared_ptr<const std::string> text;
  std::exception_ptr failure;
};

boost::asio::awaitable<std::shared_ptr<const std::string>> shared_project_listing(AppState& state) {
  const fs::path& vault_root = require_config(state).vault_root;
  std::shared_ptr<ListingFlight> flight = state.listing_flight();
  if (flight && flight->vault_root == vault_root) {
    while (!flight->finished)
      co_await flight->done.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (flight->failure) std::rethrow_exception(flight->failure);
    co_return flight->text;
  }
  flight = std::make_shared<ListingFlight>(co_await boost::asio::this_coro::executor, vault_root);
  state.listing_flight() = flight;
  const fs::path& root = flight->vault_root;
  try {
    flight->text = std::make_shared<const std::string>(co_await http::run_blocking(
        state.workers(), [&root] { return project_listing_json(root); }));
  } catch (...) {
    flight->failure = std::current_exception();
  }
  flight->finished = true;
  if (state.listing_flight() == flight) state.listing_flight().reset();
  flight->done.cancel();
  if (flight->failure) std::rethrow_exception(flight->failure);
  co_return flight->text;
}

}  // namespace orvik::operator_app
