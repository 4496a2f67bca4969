/*
 * Reads and writes the operator's JSON settings and picks the knowledge repository's folder.
 * Reading runs from raw bytes through an encoding test, the parser and an object test to typed
 * member lookups, and a fault at any of these stages becomes an InvalidInputError that names the
 * file. Writing builds a fresh object with the same member names, so a member added to one side
 * needs its counterpart on the other. The repository search does not consult the configuration
 * itself: its caller passes in the vault root and the override. No state is kept between calls.
 */
#include "setup/onboarding.h"

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/home_folder.h"
#include "core/json_parse.h"
#include "core/json_text.h"
#include "core/quoting.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace orvik::setup {

namespace {

using core::Json;

// Earlier releases stored the version-control e-mail instead of a display name.
constexpr const char* LEGACY_EMAIL_MEMBER = "git_user_email";

std::string describe_file(const fs::path& file) {
  return "Configuration file " + core::quote_value(file.string());
}

// The member's text, or none when it is absent or null.
std::optional<std::string> string_member(const Json& object, const std::string& name,
                                         const fs::path& file) {
  const auto member = object.find(name);
  if (member == object.end() || member->is_null()) return std::nullopt;
  // Null has already been taken as absent, so `"model": null` reads as none while `"model": 5`
  // throws.
  if (!member->is_string()) {
    throw core::InvalidInputError(describe_file(file) + ": member " + core::quote_value(name) +
                                  " must be a string, not " + member->type_name());
  }
  return member->get<std::string>();
}

// The member's truth value, or none when it is absent or null.
std::optional<bool> flag_member(const Json& object, const std::string& name, const fs::path& file) {
  const auto member = object.find(name);
  if (member == object.end() || member->is_null()) return std::nullopt;
  // Nothing is coerced: 1 or the string "true" is an error, not a set flag.
  if (!member->is_boolean()) {
    throw core::InvalidInputError(describe_file(file) + ": member " + core::quote_value(name) +
                                  " must be true or false, not " + member->type_name());
  }
  return member->get<bool>();
}

// Only an absent or null member throws. An empty string counts as present, so `"vault_root": ""`
// gives an empty path, which check_vault_root later reports as not set.
std::string required_string_member(const Json& object, const std::string& name,
                                   const fs::path& file) {
  auto text = string_member(object, name, file);
  if (!text) {
    throw core::InvalidInputError(describe_file(file) + " lacks the member " +
                                  core::quote_value(name));
  }
  return *std::move(text);
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The arguments are all evaluated before the call, so in read_config a legacy e-mail of the wrong
// type throws even when display_name is filled in.
std::optional<std::string> first_non_empty(
    std::initializer_list<std::optional<std::string>> texts) {
  for (const auto& text : texts) {
    if (auto found = non_empty(text)) return found;
  }
  return std::nullopt;
}

Json parse_config_object(const fs::path& file) {
  const std::string bytes = core::read_file_bytes(file);
  // Testing the encoding before parsing gives bad bytes their own message instead of a syntax
  // error.
  if (auto fault = core::find_utf8_fault(bytes)) {
    throw core::InvalidInputError(describe_file(file) + " is not UTF-8: " + fault->message);
  }
  core::JsonReading reading = core::read_json(bytes);
  if (reading.fault) {
    throw core::InvalidInputError(describe_file(file) + " is not valid JSON: " + reading.fault->message);
  }
  Json data = std::move(reading.value);
  // Valid JSON such as `[]` or `3` gets this far, but the member lookups need an object.
  if (!data.is_object()) {
    throw core::InvalidInputError(describe_file(file) + " must hold a JSON object, not " +
                                  std::string(data.type_name()));
  }
  return data;
}

}  // namespace

fs::path home_folder() { return core::home_folder(); }

fs::path normalise_path_text(const std::string& text) {
  fs::path path = fs::path(text).lexically_normal();
  // lexically_normal keeps a trailing separator: "/a//b/../c/" becomes "/a/c/", which has no file
  // name, so its parent "/a/c" is taken. The root "/" has no relative part and stays whole.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

fs::path default_config_path() {
  return home_folder() / ".config" / "workflow-operator" / "config.json";
}

std::optional<OnboardingConfig> read_config(const fs::path& path) {
  // With an error code, a path that cannot be inspected reads as no file instead of throwing.
  std::error_code ignored;
  if (!fs::is_regular_file(path, ignored)) return std::nullopt;
  const Json data = parse_config_object(path);

  OnboardingConfig config;
  config.claude_binary = normalise_path_text(required_string_member(data, "claude_binary", path));
  config.vault_root = normalise_path_text(required_string_member(data, "vault_root", path));
  config.display_name = first_non_empty({string_member(data, "display_name", path),
                                         string_member(data, LEGACY_EMAIL_MEMBER, path)})
                            .value_or(std::string(DEFAULT_DISPLAY_NAME));
  config.model = non_empty(string_member(data, "model", path));
  if (auto repo = non_empty(string_member(data, "knowledge_repo", path))) {
    config.knowledge_repo = normalise_path_text(*repo);
  }
  // These fallbacks, the initialisers in OnboardingConfig and the conditions under which
  // write_config omits a flag must agree; otherwise a flag left out on writing would come back
  // with the other value.
  config.vault_history = flag_member(data, "vault_history", path).value_or(true);
  config.sync_after_approval = flag_member(data, "sync_after_approval", path).value_or(false);
  return config;
}

fs::path write_config(const OnboardingConfig& config, const fs::path& path) {
  // Starting from an empty object drops whatever the old file held beyond the record. A name that
  // came from the legacy e-mail member is thus stored as display_name from now on.
  Json data = Json::object();
  data["claude_binary"] = config.claude_binary.string();
  data["vault_root"] = config.vault_root.string();
  data["display_name"] = config.display_name;
  if (config.model) data["model"] = *config.model;
  if (config.knowledge_repo) data["knowledge_repo"] = config.knowledge_repo->string();
  // The vault's git settings appear only when they differ from the default,
  // so a file that never changed them stays as earlier releases wrote it.
  if (!config.vault_history) data["vault_history"] = false;
  if (config.sync_after_approval) data["sync_after_approval"] = true;

  // A bare file name has no parent to create. Otherwise the folder must exist before the write
  // below.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  core::atomic_write_text(path, core::dump_json_indented(data) + "\n");
  return path;
}

bool is_knowledge_repo(const fs::path& folder) {
  std::error_code ignored;
  return fs::is_regular_file(folder / KNOWLEDGE_REPO_ANCHOR, ignored);
}

fs::path discover_knowledge_repo(const std::optional<fs::path>& vault_root,
                                 const std::optional<fs::path>& override_folder) {
  // Worked out once because it serves twice, as the last candidate and as the expected place in
  // the error text.
  std::optional<fs::path> vault_subpath;
  if (vault_root) vault_subpath = (*vault_root / KNOWLEDGE_REPO_VAULT_SUBPATH).make_preferred();

  std::vector<fs::path> candidates;
  // A variable that is set but empty counts as unset. Being pushed first, it wins over both
  // arguments.
  if (const char* from_env = std::getenv(KNOWLEDGE_REPO_ENV);
      from_env != nullptr && *from_env != '\0') {
    candidates.emplace_back(from_env);
  }
  if (override_folder) candidates.push_back(*override_folder);
  if (vault_subpath) candidates.push_back(*vault_subpath);

  for (const fs::path& candidate : candidates) {
    // canonical needs a path that exists, which the anchor test has just established.
    if (is_knowledge_repo(candidate)) return fs::canonical(candidate);
  }

  const std::string vault_hint =
      vault_subpath ? vault_subpath->string() : "your vault's _system/repos/lorebank";
  throw core::NotFoundError(vault_subpath.value_or(fs::path()),
                            "Could not locate lorebank. Expected a clone at " + vault_hint +
                                ", set the `knowledge_repo` key in config.json, or set " +
                                KNOWLEDGE_REPO_ENV + " to the repo path.");
}

}  // namespace orvik::setup
