/*
 * Turns the front matter of a project's overlay into an Overrides value, lays that over a copy of
 * a Workflow, and edits the overlay's stage entries on disk. Loading and saving compare the stored
 * pin with the caller's before going on; clearing does not look at it. Applying touches no files:
 * stages are patched by id first, then the workflow-level keys. Saving and clearing read the whole
 * document, change its stage mapping and write everything back, so other keys and the body
 * survive.
 */
#include "workflow/workflow_overrides.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/front_matter.h"
#include "core/logging.h"
#include "core/quoting.h"

namespace fs = std::filesystem;

namespace orvik::workflow {

using core::Mapping;
using core::Value;

namespace {

constexpr const char* kVersionKey = "override_version";
constexpr const char* kStagesKey = "stages";

// The function-local static asks for the logger at the first warning, so nothing is requested from
// core::get_logger during static initialization.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = core::get_logger("workflow_overrides");
  return instance;
}

fs::path overlay_path(const fs::path& project_dir) {
  return project_dir / OVERRIDE_FILENAME;
}

// Every top-level key but these two counts as a workflow-level field, both when loading and when
// deciding whether a cleared file may be deleted.
bool is_reserved_key(std::string_view key) {
  return key == kVersionKey || key == kStagesKey;
}

bool has_workflow_fields(const Mapping& meta) {
  return std::any_of(meta.begin(), meta.end(),
                     [](const Mapping::Entry& entry) { return !is_reserved_key(entry.first); });
}

// How a stored value appears in a message: text quoted, a missing value as null.
std::string shown(const Value& value) {
  if (value.is_null()) return "null";
  if (value.is_text()) return core::quote_value(value.as_text());
  return core::to_text(value);
}

// The overlay's messages speak of "dict", so the other kinds use the same words.
std::string type_name(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null:
      return "NoneType";
    case Value::Kind::boolean:
      return "bool";
    case Value::Kind::integer:
      return "int";
    case Value::Kind::floating:
      return "float";
    case Value::Kind::text:
      return "str";
    case Value::Kind::date:
      return "date";
    case Value::Kind::date_time:
      return "datetime";
    case Value::Kind::list:
      return "list";
    case Value::Kind::mapping:
      return "dict";
  }
  // Reached only for a kind not listed above. The switch has no default, so a compiler that checks
  // enum switches can point out a newly added kind.
  return "object";
}

// The comparison is exact text, so `v03` does not match `v3`. A missing pin or one that is not
// text, such as a bare number, counts as no match.
bool version_matches(const Value* version, const std::string& pinned_version) {
  return version != nullptr && version->is_text() && version->as_text() == pinned_version;
}

// Gives callers a reference they can test by kind without a pointer check. A found value belongs
// to `mapping` and must not be used after that entry changes; the shared null lasts for the whole
// run.
const Value& member(const Mapping& mapping, std::string_view key) {
  static const Value kNull;
  const Value* value = mapping.find(key);
  return value ? *value : kNull;
}

// The overlay's `stages` for rewriting: missing, empty or not a mapping gives none.
Mapping stage_entries_of(const Mapping& meta) {
  // The entries are copied out, so a caller that changes them has to set them back into the
  // document's meta before writing.
  const Value& stages = member(meta, kStagesKey);
  return stages.is_mapping() ? stages.as_mapping() : Mapping{};
}

void write_overlay(const fs::path& path, const core::FrontMatterDocument& doc) {
  core::atomic_write_text(path, core::dump_front_matter(doc.meta, doc.body));
}

// Input fields are scalars; a list or mapping in their place breaks the record.
std::optional<std::string> scalar_text(const Value& value) {
  // Null is not refused here but goes on to core::to_text. The optional operator input fields
  // handle null before they get this far; `key` does not.
  if (value.is_list() || value.is_mapping()) return std::nullopt;
  return core::to_text(value);
}

// Items of whatever kind become text, and their order is kept, so an index into the result is also
// the index in the overlay's list.
std::vector<std::string> items_as_text(const core::List& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(core::to_text(item));
  return out;
}

// The stage fields a patch may replace, by kind of value they need.
std::string* text_field(Stage& stage, std::string_view key) {
  // The result points into `stage`, and null means the key is no text field, which lets
  // apply_field try the next kind. `id` is not offered, so a patch cannot rename a stage.
  if (key == "goal") return &stage.goal;
  if (key == "name") return &stage.name;
  if (key == "prompt") return &stage.prompt;
  return nullptr;
}

std::vector<std::string>* text_list_field(Stage& stage, std::string_view key) {
  if (key == "artifact_inputs") return &stage.artifact_inputs;
  if (key == "artifact_outputs") return &stage.artifact_outputs;
  return nullptr;
}

// Applies one patch key; false when the key cannot be patched or its value
// has the wrong kind.
bool apply_field(Stage& stage, const std::string& key, const Value& value) {
  if (std::string* field = text_field(stage, key)) {
    // The kind is checked before the assignment, so a refused value leaves the stage's field as it
    // was.
    if (!value.is_text()) return false;
    *field = value.as_text();
    return true;
  }
  if (std::vector<std::string>* field = text_list_field(stage, key)) {
    if (!value.is_list()) return false;
    *field = items_as_text(value.as_list());
    return true;
  }
  if (key == "operator_inputs") {
    if (!value.is_list()) return false;
    // Built aside and moved in once every entry has converted, because a malformed entry throws.
    // The new list replaces the old one whole, so an empty list removes all inputs.
    std::vector<OperatorInput> inputs;
    for (const auto& entry : value.as_list()) inputs.push_back(detail::_to_operator_input(entry));
    stage.operator_inputs = std::move(inputs);
    return true;
  }
  if (key == "gate") {
    // Only a real boolean is taken; the text "true" or the number 1 is refused.
    if (value.kind() != Value::Kind::boolean) return false;
    stage.gate = value.as_bool();
    return true;
  }
  if (key == "capability_pack_override") {
    // Null is a valid value here and clears the field. Other kinds are stored as text, unlike the
    // text fields above, which insist on text.
    stage.capability_pack_override =
        value.is_null() ? std::nullopt : std::optional<std::string>(core::to_text(value));
    return true;
  }
  return false;
}

}  // namespace

// Problems from both lists are gathered before throwing, so one error reports all the bad paths. A
// value that is not a list is passed over here, since apply_field refuses it later.
void check_override_fields(const Mapping& fields) {
  std::vector<core::ValidationIssue> issues;
  for (const auto& [key, value] : fields) {
    if ((key != "artifact_inputs" && key != "artifact_outputs") || !value.is_list()) continue;
    const auto paths = items_as_text(value.as_list());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // The index counts from zero: a bad second path under `artifact_outputs` is located as
      // "artifact_outputs.1".
      if (auto problem = artifact_path_problem(paths[i]))
        issues.push_back({key + "." + std::to_string(i), *problem});
    }
  }
  if (!issues.empty()) throw core::ValidationError(std::move(issues));
}

namespace {

// Unknown ids stay in the file, so an upgrade that brings the stage back finds
// its entry again; here they are only reported.
void warn_about_unknown_stages(const Workflow& workflow, const Mapping& entries) {
  for (const auto& entry : entries) {
    // A named reference: clang 14 cannot capture a structured binding.
    const std::string& stage_id = entry.first;
    const bool known = std::any_of(workflow.stages.begin(), workflow.stages.end(),
                                   [&](const Stage& stage) { return stage.id == stage_id; });
    if (!known) {
      logger()->warn("Overlay references unknown stage {} in workflow {} \u2014 ignored", stage_id,
                     workflow.id);
    }
  }
}

// Only name, description and capability_pack take effect at workflow level.
void apply_workflow_fields(Workflow& workflow, const Mapping& fields) {
  // Name and description take a value of any kind through core::to_text. A key other than the
  // three is passed over without a warning.
  for (const auto& [key, value] : fields) {
    if (key == "name") {
      workflow.name = core::to_text(value);
    } else if (key == "description") {
      workflow.description = core::to_text(value);
    } else if (key == "capability_pack") {
      // The record holds only the known packs; anything else cannot be carried.
      const auto pack = value.is_text() ? parse_capability_pack(value.as_text()) : std::nullopt;
      if (pack) {
        workflow.capability_pack = *pack;
      } else {
        logger()->warn("Ignoring overlay capability_pack {} on workflow {}: not a capability pack",
                       shown(value), workflow.id);
      }
    }
  }
}

// Patches one stage key by key in the file's order.
Stage _apply_to_stage(const Stage& stage, const Mapping& patch) {
  // A refused key is reported and the loop goes on, so the remaining keys of the same patch still
  // apply.
  Stage patched = stage;
  for (const auto& [key, value] : patch) {
    if (!apply_field(patched, key, value)) {
      logger()->warn("Ignoring unknown / mistyped override key {} on {}", core::quote_value(key),
                     stage.id);
    }
  }
  return patched;
}

}  // namespace

OverrideVersionMismatchError::OverrideVersionMismatchError(const fs::path& overlay_path,
                                                           const Value& file_value,
                                                           const std::string& pinned_version)
    : core::InvalidInputError(overlay_path.string() + ": override_version=" + shown(file_value) +
                              " != pinned_version=" + core::quote_value(pinned_version)) {}

std::optional<Overrides> load_overrides(const fs::path& project_dir,
                                        const std::string& pinned_version) {
  const fs::path path = overlay_path(project_dir);
  if (!fs::exists(path)) return std::nullopt;
  const core::FrontMatterDocument doc = core::read_front_matter_file(path);

  const Value* version = doc.meta.find(kVersionKey);
  // A missing or non-text pin gets its own message here, because version_matches would report it
  // as a plain mismatch. After this check `version` is known to be non-null for the lines below.
  if (version == nullptr || !version->is_text()) {
    throw core::InvalidInputError(path.string() + ": missing `override_version`");
  }
  if (!version_matches(version, pinned_version)) {
    throw OverrideVersionMismatchError(path, *version, pinned_version);
  }

  Overrides overrides;
  overrides.override_version = version->as_text();
  // The loop binds directly to the returned mapping, which keeps that temporary alive until the
  // loop ends. An entry whose patch is not a mapping, such as a stage id with a bare number, is
  // left out.
  for (const auto& [stage_id, patch] : stage_entries_of(doc.meta)) {
    if (patch.is_mapping()) overrides.stages.set(stage_id, patch);
  }
  for (const auto& [key, value] : doc.meta) {
    if (!is_reserved_key(key)) overrides.workflow_fields.set(key, value);
  }
  return overrides;
}

Workflow apply(const Workflow& workflow, const Overrides& overrides) {
  if (overrides.stages.empty() && overrides.workflow_fields.empty()) return workflow;
  warn_about_unknown_stages(workflow, overrides.stages);

  Workflow patched = workflow;
  for (auto& stage : patched.stages) {
    // load_overrides already drops entries that are not mappings. The kind is checked again
    // because Overrides is a plain struct that a caller can fill by itself.
    const Value* patch = overrides.stages.find(stage.id);
    if (patch != nullptr && patch->is_mapping())
      stage = _apply_to_stage(stage, patch->as_mapping());
  }
  apply_workflow_fields(patched, overrides.workflow_fields);
  return patched;
}

// The first two checks throw at once, as nothing more can be said about such an entry. Later
// problems are collected, so one ValidationError lists them together.
OperatorInput detail::_to_operator_input(const Value& entry) {
  if (!entry.is_mapping()) {
    throw core::InvalidInputError("operator_inputs entry must be a dict, got " + type_name(entry));
  }
  const Mapping& fields = entry.as_mapping();
  // Tests only that the key is present; a `key` holding null gets past this and meets the pattern
  // check below.
  if (!fields.contains("key")) throw core::LookupError("key");

  std::vector<core::ValidationIssue> issues;
  // A field that is missing or null takes its default.
  auto text_field = [&](const char* name, const std::string& fallback) -> std::string {
    const Value& value = member(fields, name);
    if (value.is_null()) return fallback;
    if (auto text = scalar_text(value)) return *text;
    // The fallback returned after an issue only lets the remaining checks run; the record never
    // reaches the caller, because the issues are thrown at the end.
    issues.push_back({name, "Input should be a valid string"});
    return fallback;
  };

  OperatorInput input;
  const auto key = scalar_text(member(fields, "key"));
  if (!key) {
    issues.push_back({"key", "Input should be a valid string"});
  } else if (!matches_input_key(*key)) {
    issues.push_back({"key", "String should match pattern '^[a-z][a-z0-9_]*$'"});
  }
  // The key must be set before the next two lines, which use it as their default. An entry with
  // only `key: budget` gets the id and label "budget" and the type "short_text".
  input.key = key.value_or("");
  input.id = text_field("id", input.key);
  input.label = text_field("label", input.key);
  const std::string type = text_field("type", "short_text");
  if (const auto parsed = parse_input_type(type)) {
    input.type = *parsed;
  } else {
    issues.push_back(
        {"type", "Input should be 'short_text', 'long_text', 'select' or 'file_upload'"});
  }
  input.required = core::truth_value(member(fields, "required"));
  const Value& options = member(fields, "options");
  // A missing, null or otherwise empty value leaves the options at their default; only a non-empty
  // value that is not a list is an issue.
  if (options.is_list()) {
    input.options = items_as_text(options.as_list());
  } else if (!core::is_empty(options)) {
    issues.push_back({"options", "Input should be a valid list"});
  }

  if (!issues.empty()) throw core::ValidationError(std::move(issues));
  return input;
}

void save_override(const fs::path& project_dir, const std::string& pinned_version,
                   const std::string& stage_id, const Mapping& fields) {
  const fs::path path = overlay_path(project_dir);
  core::FrontMatterDocument doc;
  if (fs::exists(path)) {
    doc = core::read_front_matter_file(path);
    // A file without a pin is refused as well, and null is passed on so that the message can show
    // it. The check comes before any change to the document.
    const Value* version = doc.meta.find(kVersionKey);
    if (!version_matches(version, pinned_version)) {
      throw OverrideVersionMismatchError(path, version ? *version : Value(), pinned_version);
    }
  } else {
    // A new file lists the pin first, then the entries.
    doc.meta.set(kVersionKey, pinned_version);
    doc.meta.set(kStagesKey, Mapping{});
  }

  Mapping entries = stage_entries_of(doc.meta);
  // The old entry is not merged with the new one: saving only `goal` over an entry with `goal` and
  // `name` drops `name`.
  entries.set(stage_id, fields);
  doc.meta.set(kVersionKey, pinned_version);
  doc.meta.set(kStagesKey, std::move(entries));
  write_overlay(path, doc);
}

void clear_override(const fs::path& project_dir, const std::string& stage_id) {
  const fs::path path = overlay_path(project_dir);
  if (!fs::exists(path)) return;
  core::FrontMatterDocument doc = core::read_front_matter_file(path);

  // A non-empty `stages` that is not a mapping was written by hand; leave it be.
  const Value& current = member(doc.meta, kStagesKey);
  if (!core::is_empty(current) && !current.is_mapping()) return;
  Mapping entries = stage_entries_of(doc.meta);
  entries.erase(stage_id);

  // A body typed below the front matter is kept like a workflow-level key.
  const bool keep_file = !entries.empty() || has_workflow_fields(doc.meta) || !doc.body.empty();
  // The pin alone does not keep the file. Clearing the only stage of an overlay deletes it, but if
  // a workflow-level `name` is also set, the file stays with an empty `stages`.
  if (!keep_file) {
    fs::remove(path);
    return;
  }
  doc.meta.set(kStagesKey, std::move(entries));
  write_overlay(path, doc);
}

}  // namespace orvik::workflow
