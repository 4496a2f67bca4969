/*
 * Turns raw text from the wizard and the settings panel into configuration values, and picks a
 * replacement agent path from a check's result. Optional texts pass through one helper that makes
 * blank the same as absent.
 */
#include "setup/wizard.h"

#include "core/errors.h"
#include "core/unicode_text.h"

namespace fs = std::filesystem;

namespace orvik::setup {

namespace {

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string kept(core::trim_white_space(*text));
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace

OnboardingConfig config_from_wizard(const WizardChoices& choices,
                                    const std::optional<OnboardingConfig>& loaded) {
  OnboardingConfig config;
  config.claude_binary = normalise_path_text(choices.claude_binary);
  config.vault_root = normalise_path_text(choices.vault_root);
  config.display_name =
      non_blank(choices.display_name).value_or(std::string(DEFAULT_DISPLAY_NAME));
  // These settings are not wizard fields; without the copy, running the wizard again would reset
  // them to their defaults.
  if (loaded) {
    config.model = loaded->model;
    config.vault_history = loaded->vault_history;
    config.sync_after_approval = loaded->sync_after_approval;
  }
  // A blank field leaves the repository unset even when the loaded configuration had one.
  if (auto repository = non_blank(choices.knowledge_repo)) {
    config.knowledge_repo = normalise_path_text(*repository);
  }
  return config;
}

std::optional<std::string> model_setting(const std::optional<std::string>& received) {
  // Trimming comes first, so "  -x" is still caught by the leading "-" test.
  auto model = non_blank(received);
  if (model && core::has_control_character(*model)) {
    throw core::InvalidInputError("The model setting must not hold control characters");
  }
  if (model && model->starts_with('-')) {
    throw core::InvalidInputError("The model setting must not start with '-'");
  }
  return model;
}

std::string strip_version_suffix(std::string_view resolved_value) {
  // "/opt/agent (1.2)" gives "/opt/agent"; with no " (" the search returns npos and substr keeps
  // everything.
  return std::string(resolved_value.substr(0, resolved_value.find(" (")));
}

std::optional<fs::path> healed_agent_path(const fs::path& saved, const CheckResult& check) {
  if (!check.ok || !check.resolved_value) return std::nullopt;
  fs::path healed = check.executable.value_or(fs::path(strip_version_suffix(*check.resolved_value)));
  // Paths are compared as text, so a link and its target count as different.
  if (healed == saved) return std::nullopt;
  return healed;
}

}  // namespace orvik::setup
