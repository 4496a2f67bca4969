#include "operator/project_list.h"

#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "core/logging.h"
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
  // Each project's members and its shared stage text first, then the answer
  // written once at its final size: growing a string of megabytes copies it
  // over and over and touches twice the memory.
  struct Item {
    std::string members;  // its JSON without the closing brace
    std::string_view stages;
  };
  const std::vector<project::ListedProject> projects = project::list_listed_projects(vault_root);
  std::vector<Item> items;
  items.reserve(projects.size());
  std::size_t size = 2;
  for (const auto& project : projects) {
    std::string members;
    append_project_members(members, project.meta);  // "stages" goes before its closing brace
    const std::string_view stages = listed_stages(project, projects_root, workflows, listed);
    size += members.size() + stages.size() + 16;
    items.push_back({std::move(members), stages});
  }
  std::string body;
  body.reserve(size);
  body += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) body += ", ";
    body += items[i].members;
    body += ", \"stages\": ";
    body += items[i].stages;
    body += '}';
  }
  body += ']';
  logger()->debug("Projects listed ({})", items.size());
  return body;
}

}  // namespace orvik::operator_app
