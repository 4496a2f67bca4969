/*
 * Reads and writes the builder's JSON settings file and lets an environment variable override the
 * shared folder. There are two readings: load_config is strict and throws ConfigError with a
 * message fit to show, while read_saved falls back to an empty object so that setup can go on.
 * save_config writes the members that both look for. Nothing is cached, so a call sees the file
 * and the environment as they are at that moment.
 */
#include "builder/config.h"

#include <cstdlib>

#include "core/files.h"
#include "core/home_folder.h"
#include "core/json_parse.h"

namespace fs = std::filesystem;

namespace orvik::builder {

namespace {

using core::Json;

// The file's object; an empty one when no regular file exists.
Json parse_config_file(const fs::path& config_file) {
  std::error_code ignored;
  // A path that cannot be examined is treated like a missing file, so load_config can still
  // succeed through the environment variable alone.
  if (!fs::is_regular_file(config_file, ignored)) return Json::object();
  std::string text;
  try {
    text = core::read_text_file(config_file);
  } catch (const core::InvalidInputError& error) {
    throw ConfigError("Could not parse " + config_file.string() + ": " + error.what());
  }
  auto reading = core::read_json(text);
  if (reading.fault) {
    throw ConfigError("Could not parse " + config_file.string() + ": " + reading.fault->message);
  }
  // Any other JSON value (an array, a number) holds no settings.
  return reading.value.is_object() ? std::move(reading.value) : Json::object();
}

// A path member: none when absent, null or empty; text otherwise.
std::optional<std::string> path_member(const Json& values, const char* name, const fs::path& config_file) {
  const auto member = values.find(name);
  if (member == values.end() || member->is_null()) return std::nullopt;
  // A stored number 5 under shared_folder, for example, ends the message with "shared_folder must
  // be a string, not 5".
  if (!member->is_string()) {
    throw ConfigError("Could not parse " + config_file.string() + ": " + name +
                      " must be a string, not " + member->dump());
  }
  const auto& text = member->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

fs::path default_config_path() {
  return core::home_folder() / ".config" / "workflow-builder" / "config.json";
}

std::string expand_home(const std::string& path) {
  if (path == "~") return core::home_folder().string();
  // Both characters are cut off because joining a path that starts with "/" would replace the home
  // folder instead of extending it. "~/team" becomes "team" inside the home folder, while
  // "~other/team" matches neither case and stays as it is.
  if (path.starts_with("~/")) return (core::home_folder() / path.substr(2)).string();
  return path;
}

std::optional<std::string> shared_folder_from_environment() {
  const char* value = std::getenv(SHARED_FOLDER_ENV);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return expand_home(value);
}

BuilderConfig load_config(const fs::path& config_file) {
  const Json values = parse_config_file(config_file);
  // Read before the variable is consulted, so an unparsable file or a member of the wrong type is
  // an error even when the variable is set.
  std::optional<std::string> shared_folder = path_member(values, "shared_folder", config_file);
  if (auto from_environment = shared_folder_from_environment()) shared_folder = std::move(from_environment);
  if (!shared_folder) {
    throw ConfigError("No shared folder configured. Run the setup wizard, set $" +
                      std::string(SHARED_FOLDER_ENV) + ", or write " + config_file.string() + ".");
  }
  BuilderConfig config;
  config.shared_folder = *shared_folder;
  if (auto knowledge_repo = path_member(values, "knowledge_repo", config_file)) {
    config.knowledge_repo = fs::path(*knowledge_repo);
  }
  return config;
}

void save_config(const BuilderConfig& config, const fs::path& config_file) {
  // Built from `config` alone, so other members that the old file held are not carried over.
  Json object = Json::object();
  object["shared_folder"] = config.shared_folder.string();
  if (config.knowledge_repo) object["knowledge_repo"] = config.knowledge_repo->string();
  // A bare file name has no parent and needs no folder. A folder that cannot be created throws
  // here, before the settings file is touched.
  if (config_file.has_parent_path()) fs::create_directories(config_file.parent_path());
  // Replaced whole, which also mends a damaged file.
  core::atomic_write_text(config_file, core::dump_json_indented(object) + "\n");
}

Json read_saved(const fs::path& config_file) {
  std::error_code ignored;
  if (!fs::is_regular_file(config_file, ignored)) return Json::object();
  try {
    Json values = core::read_json_or_discarded(core::read_text_file(config_file));
    // A discarded parse result is not an object either, so this one test covers broken JSON as
    // well as arrays and numbers.
    return values.is_object() ? values : Json::object();
  } catch (const std::exception&) {
    // Unreadable counts as not configured: the wizard must still open.
    return Json::object();
  }
}

}  // namespace orvik::builder
