/*
 * Reads a workflow folder into a Workflow and writes one back. The index file's front matter holds
 * the workflow's own fields and the list of stage file names, and that list, not the directory,
 * decides which stages exist and in what order. Loading reads the index, then each listed stage
 * through load_stage, and validates the result; writing validates first, then stores the stages,
 * the index, and last removes stage files no longer listed. Small converters between the two give
 * defaults for empty fields and throw ValidationError for values of the wrong shape, while
 * unreadable or missing files give WorkflowIOError.
 */
#include "workflow/workflow_io.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "core/files.h"
#include "core/front_matter.h"
#include "core/quoting.h"
#include "workflow/parsed_workflows.h"

namespace fs = std::filesystem;

namespace orvik::workflow {

using core::Value;
using Kind = core::Value::Kind;

namespace {

// Reading a value that parsed but has the wrong shape is a field-rule break.
[[noreturn]] void field_error(const std::string& loc, const std::string& message) {
  throw core::ValidationError(loc, message);
}

// A missing key and an explicit null look the same to callers. The shared null is static because a
// reference to it is returned.
const Value& get(const core::Mapping& meta, std::string_view key) {
  static const Value kNull;
  const Value* v = meta.find(key);
  return v ? *v : kNull;
}

// Scalars of other kinds are accepted and converted, so an unquoted number can serve as a name;
// only lists and mappings are refused.
std::string as_text(const Value& value, const std::string& loc) {
  if (value.is_list() || value.is_mapping()) field_error(loc, "Input should be a valid string");
  return core::to_text(value);
}

std::string text_or(const Value& value, const std::string& fallback, const std::string& loc) {
  return core::is_empty(value) ? fallback : as_text(value, loc);
}

// The item's index goes into the location: a mapping as the second entry of artifact_inputs is
// reported at "artifact_inputs.1".
std::vector<std::string> text_items(const Value& value, const std::string& loc) {
  std::vector<std::string> out;
  if (core::is_empty(value)) return out;
  if (!value.is_list()) field_error(loc, "Input should be a valid list");
  for (std::size_t i = 0; i < value.as_list().size(); ++i) {
    out.push_back(as_text(value.as_list()[i], loc + "." + std::to_string(i)));
  }
  return out;
}

// Accepts any spelling of a whole number: 1, 1.0, "1" and `true` all give 1, while 1.5 and "1x"
// fail. The limit of two thousand million keeps the casts to int in range. Every `break` leads to
// the error at the end.
int schema_version_of(const Value& value) {
  if (core::is_empty(value)) return SCHEMA_VERSION;
  switch (value.kind()) {
    case Kind::integer:
      if (std::llabs(value.as_int()) < 2000000000LL) return static_cast<int>(value.as_int());
      break;
    case Kind::boolean: return value.as_bool() ? 1 : 0;
    case Kind::floating:
      // NaN fails the first comparison, as it never equals itself; infinity passes it and is
      // stopped by the limit.
      if (std::trunc(value.as_double()) == value.as_double() && std::abs(value.as_double()) < 2e9) {
        return static_cast<int>(value.as_double());
      }
      break;
    case Kind::text: {
      const std::string& s = value.as_text();
      char* end = nullptr;
      const long v = std::strtol(s.c_str(), &end, 10);
      // `end` must reach the last character, or trailing text would be ignored. Digits beyond the
      // range of long come back as LONG_MAX, which the limit refuses.
      if (end == s.c_str() + s.size() && std::labs(v) < 2000000000L) return static_cast<int>(v);
      break;
    }
    default: break;
  }
  field_error("schema_version", "Input should be a valid integer");
}

// A date stays a date and gains no time, so date_value can write it back as it was. An empty field
// takes the present moment, so until the workflow is saved each load gives a new value.
CreatedStamp created_of(const Value& value) {
  if (core::is_empty(value)) return core::local_date_time();
  if (value.kind() == Kind::date) return value.as_date();
  if (value.kind() == Kind::date_time) return value.as_date_time();
  if (value.is_text()) {
    if (auto d = core::parse_date(value.as_text())) return *d;
    if (auto dt = core::parse_date_time(value.as_text())) return *dt;
  }
  field_error("created", "Input should be a valid date or datetime");
}

// Unlike `created`, a YAML date without a time is refused here.
core::DateTime updated_of(const Value& value) {
  if (core::is_empty(value)) return core::local_date_time();
  if (value.kind() == Kind::date_time) return value.as_date_time();
  if (value.is_text()) {
    if (auto dt = core::parse_date_time(value.as_text())) return *dt;
  }
  field_error("updated", "Input should be a valid datetime");
}

CapabilityPack capability_pack_of(const Value& value) {
  if (core::is_empty(value)) return CapabilityPack::documents;
  if (value.is_text()) {
    if (auto pack = parse_capability_pack(value.as_text())) return *pack;
  }
  field_error("capability_pack",
              "Input should be 'documents', 'documents-with-web' or 'documents-with-code'");
}

// Stage names are joined to a folder path, so separators and the dot names, which would lead
// elsewhere, are refused. The explicit length 3 puts the NUL character in the search set; without
// it the literal would end before the NUL.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The id is built, not read: key "topic" in "01-brief.md" gives "oi::01-brief::topic". The stem
// keeps equal keys in different stages apart. An empty type leaves the default of OperatorInput.
OperatorInput load_input(const core::Mapping& m, const std::string& stem, const std::string& loc) {
  OperatorInput input;
  input.key = text_or(get(m, "key"), "", loc + ".key");
  input.label = text_or(get(m, "label"), "", loc + ".label");
  const Value& type = get(m, "type");
  if (!core::is_empty(type)) {
    auto parsed = type.is_text() ? parse_input_type(type.as_text()) : std::nullopt;
    if (!parsed) {
      field_error(loc + ".type",
                  "Input should be 'short_text', 'long_text', 'select' or 'file_upload'");
    }
    input.type = *parsed;
  }
  input.required = core::truth_value(get(m, "required"));
  input.options = text_items(get(m, "options"), loc + ".options");
  input.id = "oi::" + stem + "::" + input.key;
  return input;
}

// The stage id comes from the file name, "01-brief.md" giving "stg::01-brief", and is not stored
// in the file. As _stage_filenames builds names from position and stage name, moving or renaming a
// stage and saving changes its id on the next load.
Stage load_stage(const fs::path& path) {
  core::FrontMatterDocument doc;
  try {
    doc = core::read_front_matter_file(path);
  } catch (const core::Error& e) {
    throw WorkflowIOError("Could not parse stage file " + path.string() + ": " + e.what());
  } catch (const fs::filesystem_error& e) {
    throw WorkflowIOError("Could not parse stage file " + path.string() + ": " + e.what());
  }
  const std::string stem = path.stem().string();
  Stage stage;
  stage.id = "stg::" + stem;
  stage.name = text_or(get(doc.meta, "name"), stem, "name");
  stage.goal = text_or(get(doc.meta, "goal"), "", "goal");
  stage.prompt = doc.body;

  const Value& inputs = get(doc.meta, "operator_inputs");
  if (!core::is_empty(inputs)) {
    if (!inputs.is_list()) {
      throw WorkflowIOError("operator_inputs must be a list in " + path.string());
    }
    const auto& items = inputs.as_list();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!items[i].is_mapping()) {
        throw WorkflowIOError("operator_inputs[" + std::to_string(i) + "] must be a mapping in " +
                              path.string());
      }
      stage.operator_inputs.push_back(
          load_input(items[i].as_mapping(), stem, "operator_inputs." + std::to_string(i)));
    }
  }
  stage.artifact_inputs = text_items(get(doc.meta, "artifact_inputs"), "artifact_inputs");
  stage.artifact_outputs = text_items(get(doc.meta, "artifact_outputs"), "artifact_outputs");
  stage.gate = core::truth_value(get(doc.meta, "gate"));
  const Value& override_pack = get(doc.meta, "capability_pack_override");
  // Tested for null rather than emptiness, so an empty text stays a set override instead of
  // turning into "no override".
  if (!override_pack.is_null()) {
    stage.capability_pack_override = as_text(override_pack, "capability_pack_override");
  }
  return stage;
}

core::Value date_value(const CreatedStamp& stamp) {
  if (const auto* d = std::get_if<core::Date>(&stamp)) return Value(*d);
  return Value(std::get<core::DateTime>(stamp));
}

core::List text_list(const std::vector<std::string>& items) {
  return core::List(items.begin(), items.end());
}

// The file names must be the ones the stages were written under, as loading finds stages only
// through this list. The body is always empty, so text below the index's front matter does not
// survive a save.
std::string _serialize_workflow(const Workflow& workflow,
                                const std::vector<std::string>& stage_filenames) {
  core::Mapping meta;
  meta.set("id", workflow.id);
  meta.set("name", workflow.name);
  meta.set("description", workflow.description);
  meta.set("schema_version", workflow.schema_version);
  meta.set("capability_pack", std::string(to_string(workflow.capability_pack)));
  meta.set("created", date_value(workflow.created));
  meta.set("updated", Value(workflow.updated));
  meta.set(STAGES_DIRNAME, text_list(stage_filenames));
  return core::dump_front_matter(meta, "");
}

}  // namespace

fs::path workflow_folder(const fs::path& root, const std::string& workflow_id) {
  return root / WORKFLOWS_DIRNAME / workflow_id;
}

Workflow load_workflow(const fs::path& folder) {
  return load_workflow(folder, [](const fs::path&) {});
}

// The callback gets each path just before that file is read: the index first, then the stages in
// listed order. Its exceptions are not caught here and end the load.
Workflow load_workflow(const fs::path& folder,
                       const std::function<void(const fs::path&)>& before_reading) {
  if (!fs::is_directory(folder)) throw WorkflowIOError("Not a workflow folder: " + folder.string());
  const fs::path index = folder / WORKFLOW_FILENAME;
  if (!fs::is_regular_file(index)) {
    throw WorkflowIOError("Missing workflow.md in " + folder.string());
  }
  core::FrontMatterDocument doc;
  before_reading(index);
  try {
    doc = core::read_front_matter_file(index);
  } catch (const core::Error& e) {
    throw WorkflowIOError("Could not parse workflow.md in " + folder.string() + ": " + e.what());
  } catch (const fs::filesystem_error& e) {
    throw WorkflowIOError("Could not parse workflow.md in " + folder.string() + ": " + e.what());
  }
  const core::Mapping& meta = doc.meta;

  Workflow wf;
  // Read ahead of the other fields because `name` falls back on it. An id in the file wins over
  // the folder's name.
  wf.id = text_or(get(meta, "id"), folder.filename().string(), "id");
  const Value& stage_names = get(meta, STAGES_DIRNAME);
  // Checked ahead of text_items, which would throw a ValidationError without naming the folder.
  if (!core::is_empty(stage_names) && !stage_names.is_list()) {
    throw WorkflowIOError("Could not parse workflow.md in " + folder.string() +
                          ": stages must be a list of stage file names");
  }
  for (const auto& name : text_items(stage_names, STAGES_DIRNAME)) {
    const fs::path stage_path = folder / STAGES_DIRNAME / name;
    // The name test comes first, so for a name such as "../x.md" the file system is not asked at
    // all.
    if (!is_plain_file_name(name) || !fs::is_regular_file(stage_path)) {
      throw WorkflowIOError("workflow.md references missing stage file: " + stage_path.string());
    }
    before_reading(stage_path);
    wf.stages.push_back(load_stage(stage_path));
  }
  wf.name = text_or(get(meta, "name"), wf.id, "name");
  wf.description = text_or(get(meta, "description"), "", "description");
  wf.schema_version = schema_version_of(get(meta, "schema_version"));
  wf.capability_pack = capability_pack_of(get(meta, "capability_pack"));
  wf.created = created_of(get(meta, "created"));
  wf.updated = updated_of(get(meta, "updated"));
  validate_workflow(wf);
  return wf;
}

std::vector<Workflow> list_workflows(const fs::path& root) {
  std::vector<Workflow> result;
  const fs::path workflows = root / WORKFLOWS_DIRNAME;
  std::error_code ec;
  if (!fs::is_directory(workflows, ec)) return result;
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(workflows, ec)) {
    const std::string name = entry.path().filename().string();
    // Hidden folders are passed over, which keeps a workflow still being filled under a hidden
    // name out of the list.
    if (name.starts_with(".") || !entry.is_directory(ec)) continue;
    folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    try {
      result.push_back(load_workflow(folder));
    } catch (const core::Error&) {
      // One broken folder never hides the others.
    } catch (const fs::filesystem_error&) {
    }
  }
  return result;
}

// Works on bytes and ASCII letters only, whatever the locale. "Draft & Review!" as the first stage
// gives "01-draft-review.md": the run " & " becomes one dash, and the dash pending after "!" is
// never written. In "Überblick" the bytes of "Ü" are not kept, which leaves "berblick".
std::vector<std::string> detail::_stage_filenames(const std::vector<Stage>& stages) {
  std::vector<std::string> names;
  names.reserve(stages.size());
  for (std::size_t i = 0; i < stages.size(); ++i) {
    std::string slug;
    bool pending_dash = false;
    for (char raw : stages[i].name) {
      const char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
      const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (keep) {
        if (pending_dash) slug += '-';
        pending_dash = false;
        slug += c;
      } else {
        pending_dash = true;
      }
    }
    // Runs of other characters became one "-"; ends lose "-" and "_".
    const auto first = slug.find_first_not_of("-_");
    slug = first == std::string::npos ? "" : slug.substr(first, slug.find_last_not_of("-_") - first + 1);
    if (slug.empty()) slug = "untitled";
    // The position makes names unique even when two stages share a slug. Two digits is a minimum,
    // so the hundredth stage gets "100"; sorting by name then no longer gives stage order, but the
    // index list does.
    std::string number = std::to_string(i + 1);
    if (number.size() < 2) number = "0" + number;
    names.push_back(number + "-" + slug + ".md");
  }
  return names;
}

// Options are written only for a select input, so changing the type and saving drops them. Stage
// and input ids are left out, as loading builds them again.
std::string detail::_serialize_stage(const Stage& stage) {
  core::List inputs;
  for (const auto& input : stage.operator_inputs) {
    core::Mapping m;
    m.set("key", input.key);
    m.set("label", input.label);
    m.set("type", std::string(to_string(input.type)));
    m.set("required", input.required);
    if (input.type == InputType::select) m.set("options", text_list(input.options));
    inputs.push_back(Value(std::move(m)));
  }
  core::Mapping meta;
  meta.set("name", stage.name);
  meta.set("goal", stage.goal);
  meta.set("operator_inputs", Value(std::move(inputs)));
  meta.set("artifact_inputs", text_list(stage.artifact_inputs));
  meta.set("artifact_outputs", text_list(stage.artifact_outputs));
  meta.set("gate", stage.gate);
  meta.set("capability_pack_override",
           stage.capability_pack_override ? Value(*stage.capability_pack_override) : Value());
  return core::dump_front_matter(meta, stage.prompt);
}

// Validation runs before the disk is touched. Stages are written ahead of the index, so a new
// index never names a file not yet there, and old files go only after the index has stopped naming
// them. Renaming "01-draft.md" to "01-brief.md" thus writes the new file, switches the index, then
// deletes the old one.
void write_workflow_folder(const fs::path& folder, const Workflow& workflow) {
  validate_workflow(workflow);
  const fs::path stages_dir = folder / STAGES_DIRNAME;
  fs::create_directories(stages_dir);
  remove_stale_temporary_files(folder);
  const auto names = detail::_stage_filenames(workflow.stages);
  for (std::size_t i = 0; i < workflow.stages.size(); ++i) {
    core::atomic_write_text(stages_dir / names[i], detail::_serialize_stage(workflow.stages[i]));
  }
  core::atomic_write_text(folder / WORKFLOW_FILENAME, _serialize_workflow(workflow, names));
  for (const auto& entry : fs::directory_iterator(stages_dir)) {
    const std::string name = entry.path().filename().string();
    const bool listed = std::find(names.begin(), names.end(), name) != names.end();
    // is_regular_file follows links, hence the separate link test. Links, folders and files
    // without the .md ending are left alone.
    if (!listed && name.ends_with(".md") && entry.is_regular_file() && !entry.is_symlink()) {
      fs::remove(entry.path());
    }
  }
}

// The `core::` prefix is needed: without it the call would find this function and recurse without
// end.
void remove_stale_temporary_files(const fs::path& folder) {
  core::remove_stale_temporary_files(folder);
  core::remove_stale_temporary_files(folder / STAGES_DIRNAME);
}

// Counts bytes, not characters, so an id with non-ASCII letters reaches the limit sooner.
bool fits_folder_name(std::string_view workflow_id) {
  return workflow_id.size() <= MAX_FOLDER_NAME_BYTES;
}

// The id becomes a folder name, so it is checked before a path is built from it;
// write_workflow_folder takes its folder as given and makes no such check. An existing folder with
// the same id is overwritten.
void save_workflow(const fs::path& root, const Workflow& workflow) {
  if (!matches_slug_re(workflow.id)) {
    throw WorkflowIOError("Invalid workflow id (must be kebab-case): " +
                          core::quote_value(workflow.id));
  }
  if (!fits_folder_name(workflow.id)) {
    throw WorkflowIOError("Workflow id is too long for a folder name: " +
                          core::quote_value(workflow.id));
  }
  write_workflow_folder(workflow_folder(root, workflow.id), workflow);
}

}  // namespace orvik::workflow
