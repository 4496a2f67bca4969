/*
 * Produces the status report that the setup wizard shows and stores what is entered there.
 * setup_status reads the file leniently, puts the environment variable before the saved folder,
 * and passes the shared folder on to the knowledge repository check only if it passed its own.
 * save_setup refuses control characters, brings the paths to one form and replaces the file,
 * without testing whether the folders exist. That is left to the next setup_status call.
 */
#include "builder/onboarding.h"

#include <utility>

#include "builder/config.h"
#include "core/errors.h"
#include "core/home_folder.h"
#include "core/unicode_text.h"
#include "setup/onboarding.h"

namespace fs = std::filesystem;

namespace orvik::builder {

namespace {

using core::Json;

// A saved member as the wizard's path: non-empty text only.
std::optional<std::string> saved_path(const Json& saved, const char* name) {
  const auto member = saved.find(name);
  // A member of the wrong type counts as unset here, whereas load_config throws for it; the status
  // report must not fail over it.
  if (member == saved.end() || !member->is_string()) return std::nullopt;
  const auto& text = member->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return expand_home(text);
}

// Gives the stored value untouched, of whatever type and with "~" unexpanded, so the report shows
// what the file really holds.
Json saved_member(const Json& saved, const char* name) {
  const auto member = saved.find(name);
  return member == saved.end() ? Json(nullptr) : *member;
}

std::string normal_form(const std::string& path) {
  return setup::normalise_path_text(expand_home(path)).string();
}

}  // namespace

setup::CheckResult check_shared_folder(const std::optional<std::string>& path) {
  setup::CheckResult check;
  check.name = "shared folder";
  if (!path) {
    check.error = "Shared folder not set";
    check.recovery_hint =
        "Enter the folder your team shares workflows through (your orvik-vault clone). "
        "Workflows land in <folder>/workflows/.";
    return check;
  }
  // Set before the folder is tested, so a failing check still carries the path that was tried.
  // Only an unset path leaves it empty.
  check.resolved_value = *path;
  std::error_code ignored;
  if (!fs::is_directory(*path, ignored)) {
    check.error = *path + " does not exist";
    check.recovery_hint =
        "Point this at an existing folder. The builder creates the workflows/ subfolder itself "
        "on first save.";
    return check;
  }
  check.ok = true;
  return check;
}

Json setup_status(const fs::path& config_file) {
  const Json saved = read_saved(config_file);
  const auto from_environment = shared_folder_from_environment();
  // The same precedence as in load_config, so the report judges the folder that requests would
  // use.
  const std::optional<std::string> shared_folder =
      from_environment ? from_environment : saved_path(saved, "shared_folder");
  const std::optional<std::string> knowledge_override = saved_path(saved, "knowledge_repo");

  const setup::CheckResult shared_check = check_shared_folder(shared_folder);
  // A check is ok only when a path was given, which makes the dereference valid.
  const auto vault_root = shared_check.ok ? std::optional<fs::path>(*shared_folder) : std::nullopt;
  setup::CheckResult knowledge_check = setup::check_knowledge_repo(
      vault_root, knowledge_override ? std::optional<fs::path>(*knowledge_override) : std::nullopt);
  // Pre-fills the wizard's field with a likely clone; the check still fails.
  if (!knowledge_override && !knowledge_check.ok && !knowledge_check.resolved_value) {
    const auto candidates = setup::discover_knowledge_repo_candidates(core::home_folder());
    if (!candidates.empty()) knowledge_check.resolved_value = candidates.front().string();
  }

  Json status = Json::object();
  // The shared folder alone decides this: a failing knowledge repository check leaves the builder
  // configured.
  status["configured"] = shared_check.ok;
  status["shared_folder_env"] = from_environment.has_value();
  // read_saved gives an empty object for a missing file, a broken one and a plain {}, so all three
  // are reported as null. If just one of the two members is stored, the other appears as null.
  status["saved"] = saved.empty() ? Json(nullptr)
                                  : Json{{"shared_folder", saved_member(saved, "shared_folder")},
                                         {"knowledge_repo", saved_member(saved, "knowledge_repo")}};
  status["checks"] = Json{{"shared_folder", setup::check_to_json(shared_check)},
                          {"knowledge_repo", setup::check_to_json(knowledge_check)}};
  return status;
}

void save_setup(const std::string& shared_folder, const std::optional<std::string>& knowledge_repo,
                const fs::path& config_file) {
  const std::optional<std::string> shared_folder_text = shared_folder;
  // Such a path names no folder anyone meant, and a saved one would only
  // list nothing later without saying why.
  const std::pair<const char*, const std::optional<std::string>*> given[] = {
      {"shared_folder", &shared_folder_text}, {"knowledge_repo", &knowledge_repo}};
  // Both paths are checked before anything is written, so a bad knowledge_repo leaves the existing
  // file as it was. The first dereference reaches the optional, the second its text.
  for (const auto& [name, text] : given) {
    if (*text && core::has_control_character(**text)) {
      throw core::InvalidInputError(std::string(name) + " must not hold control characters");
    }
  }
  BuilderConfig config;
  // load_config takes stored paths literally, so "~" has to be expanded before saving.
  config.shared_folder = normal_form(shared_folder);
  // An empty text means none: the member is left out, and a repository saved earlier is dropped
  // with the old file.
  if (knowledge_repo && !knowledge_repo->empty()) config.knowledge_repo = normal_form(*knowledge_repo);
  save_config(config, config_file);
}

}  // namespace orvik::builder
