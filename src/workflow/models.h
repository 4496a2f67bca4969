#pragma once
// The workflow records: a workflow is an ordered list of stages, each with
// the prompt the agent receives and the inputs the operator fills in.
// Records are plain values; the `*_from_json` constructors and `validate_*`
// enforce every field rule and throw core::ValidationError.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/dates.h"
#include "core/json_text.h"

namespace orvik::workflow {

inline constexpr int SCHEMA_VERSION = 1;

enum class InputType { short_text, long_text, select, file_upload };
enum class CapabilityPack { documents, documents_with_web, documents_with_code };

std::string_view to_string(InputType type);
std::string_view to_string(CapabilityPack pack);
std::optional<InputType> parse_input_type(std::string_view text);
std::optional<CapabilityPack> parse_capability_pack(std::string_view text);

// Ids that save and delete accept: ^[a-z][a-z0-9_-]*$
bool matches_slug_re(std::string_view text);
// A workflow record's id: ^[a-z][a-z0-9-]*$
bool matches_workflow_id(std::string_view text);
// An operator input's key: ^[a-z][a-z0-9_]*$
bool matches_input_key(std::string_view text);

struct OperatorInput {
  std::string id;  // runtime only: oi::<stage file stem>::<key>
  std::string key;
  std::string label;
  InputType type = InputType::short_text;
  bool required = false;
  std::vector<std::string> options;
  bool operator==(const OperatorInput&) const = default;
};

struct Stage {
  std::string id;  // runtime only: stg::<stage file stem>
  std::string name;
  std::string goal;
  std::string prompt;
  std::vector<OperatorInput> operator_inputs;
  std::vector<std::string> artifact_inputs;
  std::vector<std::string> artifact_outputs;
  bool gate = false;
  std::optional<std::string> capability_pack_override;
  bool operator==(const Stage&) const = default;
};

// A date read from a file stays a date.
using CreatedStamp = std::variant<core::Date, core::DateTime>;

struct Workflow {
  std::string id;
  std::string name;
  std::string description;
  int schema_version = SCHEMA_VERSION;
  CapabilityPack capability_pack = CapabilityPack::documents;
  CreatedStamp created;
  core::DateTime updated;
  std::vector<Stage> stages;
  bool operator==(const Workflow&) const = default;
};

struct BuilderWorkflowSummary {
  std::string id;
  std::string name;
  std::string description;
  int stage_count = 0;
  core::DateTime updated;
  bool operator==(const BuilderWorkflowSummary&) const = default;
};

// Why an artifact path (a stage's artifact_inputs or artifact_outputs entry)
// would not stay inside the project folder by its text alone: absolute, or
// leading out through ".."; nullopt when it stays. Links are resolved where
// a project folder is at hand (project_workflow).
std::optional<std::string> artifact_path_problem(std::string_view path);

// Checks the pattern rules of a record built in code.
void validate_workflow(const Workflow& workflow);

// JSON forms: one member per field, ids included, dates as ISO 8601 text.
core::Json to_json(const OperatorInput& input);
core::Json to_json(const Stage& stage);
core::Json to_json(const Workflow& workflow);
core::Json to_json(const BuilderWorkflowSummary& summary);
std::string format_created(const CreatedStamp& created);

// The strict constructor from JSON: types, patterns, enumerations, required
// members and no unknown members. Throws core::ValidationError.
Workflow workflow_from_json(const core::Json& json);

}  // namespace orvik::workflow
