#pragma once
// What the first-run wizard and the settings panel change in the operator's
// configuration, and the repair of an agent path that an update of the CLI
// made stale: pure decisions over values; the caller writes the file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "setup/onboarding.h"
#include "setup/setup_checks.h"

namespace orvik::setup {

// The wizard's fields as the front end sends them.
struct WizardChoices {
  std::string claude_binary;
  std::string vault_root;
  std::string display_name;
  std::optional<std::string> knowledge_repo;
};

// The paths as given (untrimmed), the display name trimmed or
// DEFAULT_DISPLAY_NAME when blank, the knowledge repository trimmed or none
// when blank, and the model carried over from `loaded` (none without one).
OnboardingConfig config_from_wizard(const WizardChoices& choices,
                                    const std::optional<OnboardingConfig>& loaded);

// The settings panel's model, trimmed; blank means the CLI's default (none).
// Throws core::InvalidInputError for a model holding a control character or
// starting with "-": it goes to the agent CLI as the argument after
// "--model", where a leading "-" would be read as an option.
std::optional<std::string> model_setting(const std::optional<std::string>& received);

// The path part of an agent check's "<path> (<version>)": the text before the
// first " (", or all of it. The front end cuts the value the same way.
std::string strip_version_suffix(std::string_view resolved_value);

// The working agent path that a passing agent check found instead of
// `saved`; none when the check failed or found `saved` itself. Takes the
// check's exact executable path where it has one, so a path that holds
// " (" is never cut short.
std::optional<std::filesystem::path> healed_agent_path(const std::filesystem::path& saved,
                                                       const CheckResult& check);

}  // namespace orvik::setup
