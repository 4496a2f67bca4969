#pragma once
// The builder's settings: the shared folder (the vault root, whose
// `workflows/` holds the workflows) and, for the playbook ingest only, the
// knowledge repository. They come from `~/.config/workflow-builder/
// config.json`, with WORKFLOW_BUILDER_SHARED_FOLDER overriding the shared
// folder, and are read afresh for every request, so a saved change applies
// at once.
#include <filesystem>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/json_text.h"

namespace orvik::builder {

inline constexpr const char* SHARED_FOLDER_ENV = "WORKFLOW_BUILDER_SHARED_FOLDER";

struct BuilderConfig {
  std::filesystem::path shared_folder;
  std::optional<std::filesystem::path> knowledge_repo;

  friend bool operator==(const BuilderConfig&, const BuilderConfig&) = default;
};

// Where the routes find what they read on every request.
struct BuilderPaths {
  std::filesystem::path config_file;
  std::filesystem::path skills_root;
};

// No usable shared folder: a damaged file, or none configured anywhere.
class ConfigError : public core::Error {
 public:
  using core::Error::Error;
};

// `~/.config/workflow-builder/config.json`.
std::filesystem::path default_config_path();

// "~" alone or before a "/" becomes the home folder; other text stays.
std::string expand_home(const std::string& path);

// The value of WORKFLOW_BUILDER_SHARED_FOLDER, "~" expanded; none when it is
// unset or empty.
std::optional<std::string> shared_folder_from_environment();

// The effective settings. Paths in the file are taken as stored; the
// variable's "~" is expanded. Throws ConfigError "Could not parse <file>:
// ..." for a file that is not JSON (or holds a path that is not text) and
// "No shared folder configured. ..." when neither file nor variable names one.
BuilderConfig load_config(const std::filesystem::path& config_file = default_config_path());

// Replaces the file (creating its folders) with two-space indented JSON:
// `shared_folder`, then `knowledge_repo` when set.
void save_config(const BuilderConfig& config,
                 const std::filesystem::path& config_file = default_config_path());

// The file's members as stored, leniently: an empty object for a missing
// file, a file that is not JSON and JSON that is not an object.
core::Json read_saved(const std::filesystem::path& config_file = default_config_path());

}  // namespace orvik::builder
