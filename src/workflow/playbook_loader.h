#pragma once
// Playbook skills: agent skills installed as `<skills root>/playbook-*/SKILL.md`
// whose front matter declares a workflow whose stages point at prompt
// sections of the knowledge repository instead of carrying their prompts.
// This module finds and parses them and resolves a prompt reference
// (`claude-ai/prompts.md#3-spec-drafter`) to the section's text. Turning a
// playbook into a workflow folder is playbook_ingest's job.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"

namespace orvik::workflow {

inline constexpr int SUPPORTED_SCHEMA_VERSION = 1;
inline constexpr std::string_view PLAYBOOK_PREFIX = "playbook-";
inline constexpr const char* SKILL_FILENAME = "SKILL.md";

// One declared stage. `id` and `template_ref` are the playbook's own and are
// not carried into a workflow.
struct PlaybookStage {
  std::string id;
  std::string title;
  std::string input;
  std::string output;
  std::string prompt_ref;
  std::optional<std::string> template_ref;
  bool is_gate = false;
  bool operator==(const PlaybookStage&) const = default;
};

// One parsed SKILL.md.
struct Playbook {
  std::string name;
  std::string description;
  int schema_version = SUPPORTED_SCHEMA_VERSION;
  std::vector<PlaybookStage> stages;
  std::filesystem::path source_path;
  bool operator==(const Playbook&) const = default;
};

// name, description, schema_version, stages (id, title, input, output,
// prompt_ref, template_ref or null, is_gate).
core::Json to_json(const Playbook& playbook);

// `~/.claude/skills`, where the agent CLI installs skills.
std::filesystem::path default_skills_root();

// Every `<skills root>/playbook-*/SKILL.md` that exists, sorted by path; empty
// when the root is not a folder. Validity is not checked.
std::vector<std::filesystem::path> discover_playbooks(const std::filesystem::path& skills_root);

// The skill folder's name of a discovered path ("playbook-client-brief").
std::string skill_folder_name(const std::filesystem::path& skill_file);

// The discovered SKILL.md whose skill folder is named exactly `folder_name`.
std::optional<std::filesystem::path> find_playbook(const std::filesystem::path& skills_root,
                                                   std::string_view folder_name);

// Throws core::InvalidInputError whose message begins with the path when the
// file cannot be read or is not a valid playbook.
Playbook load_playbook(const std::filesystem::path& skill_file);

// The first discovered playbook that loads; invalid ones are skipped.
std::optional<Playbook> load_playbook_from_skills(
    const std::filesystem::path& skills_root = default_skills_root());

// The text of the section that `<path>#<anchor>` names in the knowledge
// repository. Throws core::InvalidInputError when the reference has no
// anchor, the file is missing or lies outside the repository, or no heading
// has that anchor.
std::string resolve_prompt(std::string_view prompt_ref, const std::filesystem::path& knowledge_repo);

namespace detail {

// The anchor of a Markdown heading: "3. Spec Drafter" → "3-spec-drafter".
std::string _slugify_heading(std::string_view heading);

// The lines under the first heading whose anchor is `anchor`, up to the next
// heading of the same or a higher level. Throws core::InvalidInputError
// naming `source` when no heading matches.
std::string _extract_section(std::string_view markdown, std::string_view anchor,
                             const std::filesystem::path& source);

}  // namespace detail

}  // namespace orvik::workflow
