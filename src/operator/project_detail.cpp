#include "operator/project_detail.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/json_text.h"
#include "http/worker_pool.h"
#include "operator/conflict_copy_members.h"
#include "operator/kept_details.h"
#include "operator/legacy_migration_hook.h"
#include "operator/loaded_project.h"
#include "operator/project_answers.h"
#include "operator/project_list.h"
#include "project/legacy_migration.h"
#include "project/project_workflow.h"
#include "workflow/parsed_workflows.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

// The rail's stages as JSON text, written once per workflow object: a
// workflow kept between requests is the same object every time. Entries
// hold their workflow weakly, so a one-off workflow (one with an overlay)
// is not kept alive, and an address reused by another is noticed.
class RailStageTexts {
 public:
  using Texts = std::vector<std::string>;

  std::shared_ptr<const Texts> of(const std::shared_ptr<const workflow::Workflow>& workflow) {
    const std::lock_guard lock(mutex_);
    auto found = texts_.find(workflow.get());
    if (found != texts_.end() && found->second.first.lock() == workflow)
      return found->second.second;
    auto texts = std::make_shared<Texts>();
    texts->reserve(workflow->stages.size());
    for (const auto& stage : workflow->stages)
      texts->push_back(core::dump_json_line(stage_to_json(stage)));
    if (texts_.size() >= 64)
      std::erase_if(texts_, [](const auto& entry) { return entry.second.first.expired(); });
    texts_[workflow.get()] = {workflow, texts};
    return texts;
  }

 private:
  std::mutex mutex_;
  std::map<const workflow::Workflow*,
           std::pair<std::weak_ptr<const workflow::Workflow>, std::shared_ptr<const Texts>>>
      texts_;
};

RailStageTexts& rail_stage_texts() {
  static RailStageTexts texts;
  return texts;
}

// The project's members, then its rail, current stage and workflow name,
// written as text around the stages' kept texts.
std::string detail_body(const project::ProjectIndex& index, workflow::WorkflowCache& workflows) {
  const project::ProjectMeta meta = project::parse_project(index);
  const workflow::ParsedWorkflows::InUse parsed(workflow::parsed_workflows());
  const auto workflow = project_workflow_of(index, workflows);
  const auto stages = rail_stage_texts().of(workflow);
  std::string body;
  body.reserve(4096);
  append_project_members(body, meta);  // the detail's members follow
  body += ", \"workflow_stages\": [";
  for (std::size_t i = 0; i < stages->size(); ++i) {
    if (i > 0) body += ", ";
    body += "{\"stage\": ";
    body += (*stages)[i];
    body += ", \"state\": \"";
    body += project::stage_state(workflow->stages, i, meta.phase);
    body += "\"}";
  }
  body += "], \"current_stage_id\": ";
  core::append_json_string(body, meta.phase);
  body += ", \"workflow_name\": ";
  core::append_json_string(body, workflow->name);
  body += '}';
  return body;
}

// The answer from one read of the index, kept for the next request; nothing
// for a project that still uses a legacy reference, which must be migrated
// first.
std::optional<std::string> detail_unless_legacy(const ProjectContext& project) {
  const fs::path& vault_root = project.config.vault_root;
  const KeptDetails::Look look = kept_details().look(project.folder);
  const project::ProjectIndex& index = project.index();
  if (project::legacy_ref_of(index)) return std::nullopt;
  workflow::WorkflowCache workflows(vault_root);
  std::string body = detail_body(index, workflows);
  if (const auto ref = project::workflow_ref_of(index)) {
    // The pinned workflow as loaded for the body (the cache hands out the
    // same object again), before any overlay.
    auto pinned = workflows.load_ref(*ref);
    kept_details().keep(project.folder, look, vault_root, *ref, std::move(pinned), body);
  }
  return body;
}

boost::asio::awaitable<std::string> detail_without_copies(AppState& state,
                                                          const ProjectContext& project) {
  // Unchanged since it was last written: a few stat calls, no reading, so
  // it is answered here rather than through a worker.
  if (auto kept = kept_details().fresh(project.folder, project.config.vault_root,
                                       workflow::parsed_workflows())) {
    co_return std::move(*kept);
  }
  std::optional<std::string> body = co_await http::run_blocking(
      state.workers(), [&project] { return detail_unless_legacy(project); });
  if (body) co_return std::move(*body);
  // A migration writes, under the project's lock: on the loop, before the
  // index is read again.
  co_await migrate_if_legacy(state, project);
  co_return co_await http::run_blocking(state.workers(), [&project] {
    workflow::WorkflowCache workflows(project.config.vault_root);
    return detail_body(project.index(), workflows);
  });
}

}  // namespace

boost::asio::awaitable<std::string> project_detail(AppState& state, const ProjectContext& project) {
  std::string body = co_await detail_without_copies(state, project);
  add_conflict_copies_member(body, project.folder);
  co_return body;
}

}  // namespace orvik::operator_app
