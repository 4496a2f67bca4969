#pragma once
// The first-run wizard's server side over AppState: the onboarding status
// with its two rounds of concurrent checks, saving the wizard, the model
// setting, and the repair of an agent path that an update of the CLI made
// stale. Checks and the repair's write run on the worker pool, so the loop
// keeps serving (live streams too) while a probe waits for its child; every
// change is written to the configuration file before the state takes it.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "operator/app_state.h"
#include "setup/setup_checks.h"
#include "setup/wizard.h"

namespace orvik::operator_app {

// The agent layer's child runner and search-path lookup, for the checks.
const setup::ProgramAccess& agent_programs();

// Every cached orchestrator captured the CLI path and model it was built
// with; the next run of each project builds a fresh one.
void invalidate_orchestrator_cache(AppState& state);

// Locates the knowledge repository for the loaded configuration; none (with
// a warning) when there is none or no configuration.
void locate_knowledge_repo(AppState& state);

// Without a configuration nothing. Otherwise runs the agent check on the
// saved path unless `check` already holds its result, and when it passed
// with another path, writes that path to the configuration file, loads it
// and empties the orchestrator cache.
boost::asio::awaitable<void> heal_claude_binary_if_stale(
    AppState& state, std::optional<setup::CheckResult> check = std::nullopt);

struct OnboardingStatus {
  std::optional<setup::OnboardingConfig> saved;  // after the repair
  setup::CheckResult claude;
  setup::CheckResult vault;
  setup::CheckResult display_name;
  setup::CheckResult obsidian;
  setup::CheckResult knowledge_repo;  // failing may carry a discovered clone to pre-fill
};

boost::asio::awaitable<OnboardingStatus> onboarding_status(AppState& state);

// Writes and loads the wizard's configuration unless it equals the loaded
// one, then locates the knowledge repository again. Runs no check: the
// wizard asks for the status afterwards.
void save_wizard_choices(AppState& state, const setup::WizardChoices& choices);

// The settings panel's model (blank: the CLI's default). Needs a
// configuration (409 "Onboarding not complete").
void change_model(AppState& state, const std::optional<std::string>& model);

}  // namespace orvik::operator_app
