/*
 * Runs the setup checks for the onboarding status and applies configuration changes to AppState. A
 * status request runs three independent checks at once, repairs a stale agent path from their
 * result, then runs the two checks that need the vault. A change builds a complete new
 * configuration; if it differs from the loaded one, it is written, loaded, and followed by
 * dropping what the old one produced: the cached runners and, after a wizard save, the knowledge
 * repository's location.
 */
#include "operator/setup_flow.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "agent/child_process.h"
#include "agent/program_runner.h"
#include "core/errors.h"
#include "core/logging.h"
#include "http/worker_pool.h"
#include "operator/project_access.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using http::run_blocking;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = core::get_logger("operator");
  return instance;
}

// The configuration's change goes to the file first: a failed write leaves
// the loaded configuration as it was.
void store_config(AppState& state, setup::OnboardingConfig config) {
  setup::write_config(config, state.config_file());
  state.set_config(std::move(config));
}

// The vault's path for the second round of checks, given when the check passed with a non-empty
// value. A failed check that still carries "/notes" gives nothing, so later checks do not build on
// it.
std::optional<fs::path> passed_vault(const setup::CheckResult& vault) {
  if (!vault.ok || !vault.resolved_value || vault.resolved_value->empty()) return std::nullopt;
  return fs::path(*vault.resolved_value);
}

}  // namespace

const setup::ProgramAccess& agent_programs() {
  static const setup::ProgramAccess programs{agent::run_program, agent::find_executable_on_path};
  return programs;
}

void invalidate_orchestrator_cache(AppState& state) {
  state.runs().drop_runners();
}

void locate_knowledge_repo(AppState& state) {
  // Cleared before the lookup, so a missing configuration or a NotFoundError leaves no repository
  // instead of the one found for an earlier configuration.
  state.set_knowledge_repo(std::nullopt);
  const auto& config = state.config();
  if (!config) return;
  try {
    state.set_knowledge_repo(
        setup::discover_knowledge_repo(config->vault_root, config->knowledge_repo));
  } catch (const core::NotFoundError& missing) {
    logger()->warn("{}", missing.what());
  }
}

asio::awaitable<void> heal_claude_binary_if_stale(AppState& state,
                                                  std::optional<setup::CheckResult> check) {
  if (!state.config()) co_return;
  // A copy, since the loaded configuration can be replaced while this coroutine is suspended; the
  // comparison after the check needs the old path.
  const fs::path saved = state.config()->claude_binary;
  if (!check) {
    // Jobs capture by reference only: g++ 12 destroys a by-value capture of a
    // lambda handed to a coroutine twice.
    check = co_await run_blocking(state.workers(), [&saved] {
      return setup::check_claude_binary(saved, agent_programs(), setup::this_machine());
    });
  }
  const auto healed = setup::healed_agent_path(saved, *check);
  // A save while the check ran chose a path of its own; that choice stands.
  if (!healed || !state.config() || state.config()->claude_binary != saved) co_return;

  // Copied after the check, so other fields saved while it ran are kept and the agent path alone
  // changes.
  setup::OnboardingConfig repaired = *state.config();
  repaired.claude_binary = *healed;
  co_await run_blocking(state.workers(),
                        [&] { setup::write_config(repaired, state.config_file()); });
  state.set_config(repaired);
  invalidate_orchestrator_cache(state);
  logger()->info("Auto-healed stale claude_binary in config: {} -> {}", saved.string(),
                 healed->string());
}

asio::awaitable<OnboardingStatus> onboarding_status(AppState& state) {
  http::WorkerPool& workers = state.workers();
  std::optional<fs::path> saved_agent, saved_vault, saved_repo;
  if (const auto& config = state.config()) {
    saved_agent = config->claude_binary;
    saved_vault = config->vault_root;
    saved_repo = config->knowledge_repo;
  }
  const setup::Machine machine = setup::this_machine();

  // The && waits for the three checks and returns their results in operand order, which the names
  // on the left must follow. The jobs can capture locals by reference because this frame stays
  // alive while they are awaited.
  auto [claude, vault, display_name] = co_await (
      run_blocking(workers,
                   [&] { return setup::check_claude_binary(saved_agent, agent_programs(), machine); }) &&
      run_blocking(workers, [&] { return setup::check_vault_root(saved_vault); }) &&
      run_blocking(workers, [] { return setup::check_git_user_name(agent_programs()); }));
  // The agent check just ran: the repair reuses it instead of probing again.
  co_await heal_claude_binary_if_stale(state, claude);

  const std::optional<fs::path> vault_path = passed_vault(vault);
  auto [obsidian, knowledge_repo] = co_await (
      run_blocking(workers,
                   [&] {
                     return setup::check_obsidian_vault_registered(vault_path, std::nullopt,
                                                                   machine);
                   }) &&
      run_blocking(workers, [&] {
        return setup::check_knowledge_repo(vault_path, saved_repo, machine.platform);
      }));

  // The wizard pre-fills its folder field from a likely clone; the check
  // itself stays failed.
  if (!saved_repo && !knowledge_repo.ok && !knowledge_repo.resolved_value) {
    const auto candidates = co_await run_blocking(
        workers, [&] { return setup::discover_knowledge_repo_candidates(machine.home); });
    if (!candidates.empty()) knowledge_repo.resolved_value = candidates.front().string();
  }

  // The configuration is read again here to pick up a repaired path; the agent result is still the
  // one from before the repair.
  co_return OnboardingStatus{state.config(),        std::move(claude),   std::move(vault),
                             std::move(display_name), std::move(obsidian), std::move(knowledge_repo)};
}

void save_wizard_choices(AppState& state, const setup::WizardChoices& choices) {
  setup::OnboardingConfig config = setup::config_from_wizard(choices, state.config());
  // Before the first save the optional is empty and equals no configuration, so the file gets
  // written. An identical save later returns here and keeps the runners.
  if (state.config() == config) return;
  store_config(state, std::move(config));
  // Reads state.config(), so it has to follow store_config.
  locate_knowledge_repo(state);
  invalidate_orchestrator_cache(state);
}

void change_model(AppState& state, const std::optional<std::string>& model) {
  setup::OnboardingConfig config = require_config(state);
  const std::optional<std::string> chosen = setup::model_setting(model);
  // Choosing the stored model again touches neither the file nor the runners. After a real change
  // the repository is not located anew, as its lookup uses just the vault root and the configured
  // repository.
  if (chosen == config.model) return;
  config.model = chosen;
  store_config(state, std::move(config));
  invalidate_orchestrator_cache(state);
}

}  // namespace orvik::operator_app
