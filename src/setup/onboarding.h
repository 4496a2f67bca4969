#pragma once
// The operator's configuration file, which lets later launches skip the
// first-run wizard, and the rule that locates the knowledge repository.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::setup {

inline constexpr std::string_view DEFAULT_DISPLAY_NAME = "Unknown";
inline constexpr const char* KNOWLEDGE_REPO_ENV = "WORKFLOW_OPERATOR_KNOWLEDGE_REPO";
// Where the knowledge repository conventionally sits, relative to the vault root.
inline constexpr std::string_view KNOWLEDGE_REPO_VAULT_SUBPATH = "_system/repos/lorebank";
// The one file whose presence makes a folder a knowledge repository.
inline constexpr std::string_view KNOWLEDGE_REPO_ANCHOR = "claude-ai/prompts.md";

struct OnboardingConfig {
  std::filesystem::path claude_binary;
  std::filesystem::path vault_root;
  std::string display_name;
  std::optional<std::string> model;  // none: the agent CLI's default model
  // Takes precedence over the vault's sub-path, which a sync tool may have
  // turned from a link into a frozen, stale copy.
  std::optional<std::filesystem::path> knowledge_repo;
  // When the vault is inside a git work tree: each change the operator makes
  // to a project becomes a commit. Stored only when turned off.
  bool vault_history = true;
  // Sync the vault with its upstream after each approval. Stored only when on.
  bool sync_after_approval = false;

  friend bool operator==(const OnboardingConfig&, const OnboardingConfig&) = default;
};

// The user's home folder (core::home_folder): $HOME, else the user
// database's entry. Throws core::Error when neither names one.
std::filesystem::path home_folder();

// A path as the configuration holds it: repeated separators, dot segments
// and a trailing separator dropped, so equal folders compare equal; "~" and
// variables stay as written.
std::filesystem::path normalise_path_text(const std::string& text);

// `~/.config/workflow-operator/config.json`.
std::filesystem::path default_config_path();

// None when no regular file exists at `path`. Tolerates files of earlier
// releases: a missing `display_name` falls back to `git_user_email`, then to
// DEFAULT_DISPLAY_NAME; empty `model` or `knowledge_repo` read as none.
// Paths are normalised lexically but never expanded ("~" stays as written).
// Throws InvalidInputError naming the file when it is not UTF-8 JSON holding
// an object with string members `claude_binary` and `vault_root`, or when a
// known member has the wrong type.
std::optional<OnboardingConfig> read_config(
    const std::filesystem::path& path = default_config_path());

// Writes the record as two-space indented JSON with non-ASCII escaped,
// leaving out absent optional members, and returns `path`. Missing parent
// folders are created; the file is replaced atomically.
std::filesystem::path write_config(const OnboardingConfig& config,
                                   const std::filesystem::path& path = default_config_path());

// True when `<folder>/claude-ai/prompts.md` is a regular file, links followed.
bool is_knowledge_repo(const std::filesystem::path& folder);

// The first valid candidate of: $WORKFLOW_OPERATOR_KNOWLEDGE_REPO (when
// non-empty), `override_folder`, `<vault_root>/_system/repos/lorebank`;
// returned absolute with links resolved. Invalid candidates are skipped
// silently. Throws NotFoundError telling the operator where to put or point
// to a clone when none is valid.
std::filesystem::path discover_knowledge_repo(
    const std::optional<std::filesystem::path>& vault_root,
    const std::optional<std::filesystem::path>& override_folder = std::nullopt);

}  // namespace orvik::setup
