/*
 * Keeps, per project slug, the orchestrator, the latest run and the unsent prompt drafts. Each has
 * its own map, so they can be dropped separately.
 */
#include "operator/run_registry.h"

#include "agent/orchestrator.h"
#include "operator/active_run.h"

namespace orvik::operator_app {

namespace {

// Erases through the iterator found, which spares building a std::string from the view; an absent
// key is left as a no-op.
template <class Map>
void erase_key(Map& map, std::string_view key) {
  if (const auto found = map.find(key); found != map.end()) map.erase(found);
}

}  // namespace

// `make` is called only when the slug has no orchestrator yet. The reference holds only while
// something owns the object, and the registry lets go of it in forget_project and drop_runners.
agent::ProjectOrchestrator& RunRegistry::orchestrator(
    const std::string& slug,
    const std::function<std::shared_ptr<agent::ProjectOrchestrator>()>& make) {
  if (const auto found = orchestrators_.find(slug); found != orchestrators_.end())
    return *found->second;
  return *orchestrators_.emplace(slug, make()).first->second;
}

// Replaces the slug's earlier run, finished or not.
void RunRegistry::register_run(const std::string& slug, std::shared_ptr<ActiveRun> run) {
  runs_[slug] = std::move(run);
}

std::shared_ptr<ActiveRun> RunRegistry::find_run(std::string_view slug) const {
  const auto found = runs_.find(slug);
  return found == runs_.end() ? nullptr : found->second;
}

// A finished run stays registered, so being found is not enough.
bool RunRegistry::run_in_flight(std::string_view slug) const {
  const auto run = find_run(slug);
  return run && !run->done();
}

// The pointer leads into the map: copy the text before the draft is saved again or dropped.
const std::string* RunRegistry::prompt_draft(std::string_view slug,
                                             std::string_view stage_id) const {
  const auto project = drafts_.find(slug);
  if (project == drafts_.end()) return nullptr;
  const auto draft = project->second.find(stage_id);
  return draft == project->second.end() ? nullptr : &draft->second;
}

void RunRegistry::save_prompt_draft(const std::string& slug, const std::string& stage_id,
                                    std::string draft) {
  drafts_[slug][stage_id] = std::move(draft);
}

void RunRegistry::drop_run_and_drafts(std::string_view slug) {
  erase_key(runs_, slug);
  erase_key(drafts_, slug);
}

void RunRegistry::forget_project(std::string_view slug) {
  erase_key(orchestrators_, slug);
  drop_run_and_drafts(slug);
}

// Runs and drafts stay; the next request for an orchestrator makes a new one.
void RunRegistry::drop_runners() { orchestrators_.clear(); }

}  // namespace orvik::operator_app
