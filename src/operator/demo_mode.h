#pragma once
// The operator in demo mode: its configuration file, vault and agent are the
// demo's (setup/demo_vault), and the translator's own configuration is
// neither read nor written while it lasts. The demo is entered at start-up
// (--demo) or from the first-run wizard, in the same process: the state
// takes the demo's configuration file as a saved wizard would take a new
// configuration, so no restart is needed and the launch token stays the
// page's. Leaving loads the configuration file the operator came from.
#include <filesystem>
#include <optional>

#include "operator/app_state.h"
#include "setup/demo_vault.h"

namespace orvik::operator_app {

// The demo agent's file name beside the operator's executable.
inline constexpr const char* DEMO_AGENT_PROGRAM = "orvik-demo-agent";

class DemoMode {
 public:
  // `folder` none: setup::default_demo_folder() when first needed.
  // `demo_agent` none: the program beside this executable.
  explicit DemoMode(std::optional<std::filesystem::path> folder = std::nullopt,
                    std::optional<std::filesystem::path> demo_agent = std::nullopt);

  bool active() const { return active_; }
  std::filesystem::path folder();
  std::filesystem::path demo_agent() const;

  // Started with --demo: the state's configuration file is the demo's from
  // the start, and leaving goes to the default configuration file.
  void started_in_demo() { active_ = true; }

  // Makes or reuses (or, afresh, replaces) the demo and loads its
  // configuration. Refused (409) while a stage run of the vault being left
  // is in flight; core::Error when the demo folder cannot be written.
  void enter(AppState& state, setup::DemoStart start);
  // Loads the configuration the operator came from. 409 when not in the
  // demo or while a demo run is in flight.
  void leave(AppState& state);

 private:
  std::optional<std::filesystem::path> folder_;
  std::optional<std::filesystem::path> demo_agent_;
  std::optional<std::filesystem::path> return_config_file_;
  bool active_ = false;
};

// Prepares the demo for a start with --demo: the demo's configuration file,
// vault and (empty) skills folder. Throws core::Error naming the folder that
// cannot be written.
setup::DemoVault prepare_demo_launch(DemoMode& demo);

}  // namespace orvik::operator_app
