#pragma once
// What the operator keeps in memory for each project slug between requests:
// its agent runner (built on first use), its latest stage run or chat reply,
// live or finished, and its prompt drafts by stage id. Used on the server's
// loop thread only, so a caller that checks for a run in flight and then
// registers a new one, with no suspension point between, does both in one
// step. Nothing here is persisted.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace orvik::agent {
class ProjectOrchestrator;
}

namespace orvik::operator_app {

class ActiveRun;

class RunRegistry {
 public:
  // The project's runner; `make` builds it when the project has none yet.
  agent::ProjectOrchestrator& orchestrator(
      const std::string& slug,
      const std::function<std::shared_ptr<agent::ProjectOrchestrator>()>& make);

  // Replaces the project's previous run, finished or not.
  void register_run(const std::string& slug, std::shared_ptr<ActiveRun> run);
  // None when the project has had no run since start-up (or since it was dropped).
  std::shared_ptr<ActiveRun> find_run(std::string_view slug) const;
  // True while the project's registered run has not ended.
  bool run_in_flight(std::string_view slug) const;

  // The draft that replaces the rendered prompt of the stage; none without one.
  const std::string* prompt_draft(std::string_view slug, std::string_view stage_id) const;
  void save_prompt_draft(const std::string& slug, const std::string& stage_id, std::string draft);

  // A phase change ends what the project's run and drafts were about. A run
  // still going finishes into its own stage's history.
  void drop_run_and_drafts(std::string_view slug);
  // A deleted project: its runner too.
  void forget_project(std::string_view slug);
  // Every runner: a changed configuration (agent path, model) reaches the
  // next turn of every project. Runs and drafts stay.
  void drop_runners();

 private:
  std::map<std::string, std::shared_ptr<agent::ProjectOrchestrator>, std::less<>> orchestrators_;
  std::map<std::string, std::shared_ptr<ActiveRun>, std::less<>> runs_;
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> drafts_;
};

}  // namespace orvik::operator_app
