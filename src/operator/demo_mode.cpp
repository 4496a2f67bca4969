#include "operator/demo_mode.h"

#include "core/logging.h"
#include "core/quoting.h"
#include "core/errors.h"
#include "operator/setup_flow.h"
#include "project/project_model.h"
#include "shell/app_shell.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

// Every run of the vault being left must have ended; what the registry
// keeps of its projects goes, since the next vault's slugs may be the same.
void release_vault_projects(AppState& state) {
  if (!state.config()) return;
  const auto projects = project::list_projects(state.config()->vault_root);
  for (const auto& meta : projects) {
    if (state.runs().run_in_flight(meta.slug)) {
      throw core::ConflictError("Project " + core::quote_value(meta.slug) +
                                " has a stage run in progress; wait for it to finish or stop "
                                "it before switching vaults");
    }
  }
  for (const auto& meta : projects) state.runs().forget_project(meta.slug);
}

void load_config_file(AppState& state, const fs::path& file) {
  state.set_config_file(file);
  state.set_config(setup::read_config(file));
  locate_knowledge_repo(state);
  invalidate_orchestrator_cache(state);
}

}  // namespace

DemoMode::DemoMode(std::optional<fs::path> folder, std::optional<fs::path> demo_agent)
    : folder_(std::move(folder)), demo_agent_(std::move(demo_agent)) {}

fs::path DemoMode::folder() {
  if (!folder_) folder_ = setup::default_demo_folder();
  return *folder_;
}

fs::path DemoMode::demo_agent() const {
  return demo_agent_.value_or(shell::executable_folder() / DEMO_AGENT_PROGRAM);
}

void DemoMode::enter(AppState& state, setup::DemoStart start) {
  release_vault_projects(state);
  // A demo folder that cannot be set up is answered with its reason
  // (setup::DemoSetupError), which the translator sees in the wizard.
  const setup::DemoVault demo = setup::prepare_demo(folder(), demo_agent(), start);
  if (!active_) return_config_file_ = state.config_file();
  load_config_file(state, demo.config_file);
  active_ = true;
  core::get_logger("operator")
      ->info("Demo {} in {}", demo.created ? "created" : "reused", demo.folder.string());
}

void DemoMode::leave(AppState& state) {
  if (!active_) throw core::ConflictError("The operator is not in the demo");
  release_vault_projects(state);
  load_config_file(state, return_config_file_.value_or(setup::default_config_path()));
  active_ = false;
}

setup::DemoVault prepare_demo_launch(DemoMode& demo) {
  const setup::DemoVault prepared = setup::prepare_demo(demo.folder(), demo.demo_agent());
  demo.started_in_demo();
  return prepared;
}

}  // namespace orvik::operator_app
