#pragma once
// The builder's first-run setup: a status report that its wizard renders and
// the save of the wizard's input. Both work before any configuration exists:
// a missing or damaged file reads as "not configured", and saving replaces
// the file whole. The check records are the operator's, so both wizards
// render the same shape and agree on what a knowledge repository is.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json_text.h"
#include "setup/setup_checks.h"

namespace orvik::builder {

// "shared folder": an existing folder; its `workflows/` need not exist yet.
setup::CheckResult check_shared_folder(const std::optional<std::string>& path);

// The five members the front end shows, in order.
core::Json check_to_json(const setup::CheckResult& check);

// {configured, shared_folder_env, saved, checks: {shared_folder,
// knowledge_repo}}. Never fails because of the configuration file.
core::Json setup_status(const std::filesystem::path& config_file);

// Saves the wizard's input, each path "~" expanded and normalised, the
// knowledge repository only when not empty. Refuses only a path holding a
// control character (core::InvalidInputError naming the member); anything
// else wrong shows in the next status report.
void save_setup(const std::string& shared_folder, const std::optional<std::string>& knowledge_repo,
                const std::filesystem::path& config_file);

}  // namespace orvik::builder
