#pragma once
// Per-project overlays: `workflow.overrides.md` in a project folder patches the
// pinned workflow each time it is loaded, so one project can differ from its
// frozen version without copying it. Merging is key-level replacement: a key
// in the overlay replaces the whole field; nothing inside a list is merged.
#include <filesystem>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/yaml_value.h"
#include "workflow/models.h"

namespace orvik::workflow {

inline constexpr const char* OVERRIDE_FILENAME = "workflow.overrides.md";

// The parsed overlay file.
struct Overrides {
  std::string override_version;   // the pin the overlay was made for: v<N> or draft
  core::Mapping stages;           // stage id -> Mapping of field -> value
  core::Mapping workflow_fields;  // every top-level key but the two reserved ones
  bool operator==(const Overrides&) const = default;
};

// The overlay was made for another pin than the project's.
class OverrideVersionMismatchError : public core::InvalidInputError {
 public:
  // `file_value` is the overlay's `override_version` as read; null when missing.
  OverrideVersionMismatchError(const std::filesystem::path& overlay_path,
                               const core::Value& file_value, const std::string& pinned_version);
};

// The project's overlay, or nothing when it has none. Throws InvalidInputError
// when `override_version` is missing or not text, OverrideVersionMismatchError
// when it differs from `pinned_version`; read errors pass through.
std::optional<Overrides> load_overrides(const std::filesystem::path& project_dir,
                                        const std::string& pinned_version);

// A patched copy of `workflow`. Unknown stage ids and unknown or mistyped
// stage keys are skipped with a warning; a malformed operator input throws.
Workflow apply(const Workflow& workflow, const Overrides& overrides);

// Writes or replaces one stage's entry whole, keeping the other entries, keys
// and body. Throws OverrideVersionMismatchError, writing nothing, when the
// existing file was made for another pin.
void save_override(const std::filesystem::path& project_dir, const std::string& pinned_version,
                   const std::string& stage_id, const core::Mapping& fields);

// Refuses a stage entry that names an artifact path outside the project
// folder (core::ValidationError, each issue located as "artifact_inputs.<i>"
// or "artifact_outputs.<i>"). The other fields are stored as given and only
// reported when the overlay is applied.
void check_override_fields(const core::Mapping& fields);

// Removes one stage's entry whatever the pin; deletes the file when nothing
// else is left in it.
void clear_override(const std::filesystem::path& project_dir, const std::string& stage_id);

namespace detail {

// Throws InvalidInputError (not a mapping), LookupError (no `key`) or
// core::ValidationError (bad key or type).
OperatorInput _to_operator_input(const core::Value& entry);

}  // namespace detail

}  // namespace orvik::workflow
