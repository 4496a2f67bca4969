/*
 * Reads workflow records from JSON, checks them and writes them back as JSON. One Reader is passed
 * from workflow_from_json down to read_stage and read_input and gathers issues under dotted
 * locations such as "stages.0.operator_inputs.1.key". Reading goes on past a bad field with a
 * placeholder value, and throw_if_any at the end turns the gathered issues into one exception, so
 * no placeholder leaves with a record. validate_workflow applies the same id and key patterns to
 * records that did not come from JSON.
 */
#include "workflow/models.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>

#include "core/errors.h"

namespace orvik::workflow {

using core::Json;
using core::ValidationError;
using core::ValidationIssue;

namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ^[a-z][a-z0-9<extra>]*$
bool matches_identifier(std::string_view text, std::string_view extra) {
  // The empty test comes first because text[0] and begin() + 1 need a character. With "-" as
  // extra, "a-1" passes while "1a", "a_b" and "Ab" fail.
  if (text.empty() || !is_lower(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(), [&](char c) {
    return is_lower(c) || is_digit(c) || extra.find(c) != std::string_view::npos;
  });
}

// These patterns only appear in messages; matches_identifier does the matching. A changed rule has
// to be changed in both places, or the message will describe the wrong one.
constexpr const char* kWorkflowIdPattern = "^[a-z][a-z0-9-]*$";
constexpr const char* kInputKeyPattern = "^[a-z][a-z0-9_]*$";

std::string pattern_message(const char* pattern) {
  return std::string("String should match pattern '") + pattern + "'";
}

// Collects field issues with their locations while a record is read.
class Reader {
 public:
  std::vector<ValidationIssue> issues;

  void fail(const std::string& loc, std::string message) {
    issues.push_back({loc, std::move(message)});
  }

  static std::string join(const std::string& base, const std::string& field) {
    // The workflow itself has an empty location, so its fields read "id" and not ".id"; "stages.0"
    // and "name" give "stages.0.name".
    return base.empty() ? field : base + "." + field;
  }

  // Rejects members beyond `allowed` and reports missing required ones.
  bool check_object(const Json& json, const std::string& loc,
                    std::initializer_list<std::string_view> allowed,
                    std::initializer_list<std::string_view> required, const char* type_name) {
    // The only case that returns false: callers look members up by name next, which needs an
    // object.
    if (!json.is_object()) {
      fail(loc, std::string("Input should be a valid dictionary or instance of ") + type_name);
      return false;
    }
    for (const auto& [key, value] : json.items()) {
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
        fail(join(loc, key), "Extra inputs are not permitted");
      }
    }
    for (auto key : required) {
      if (!json.contains(std::string(key))) fail(join(loc, std::string(key)), "Field required");
    }
    // Unknown or missing members still give true, so the other fields are checked in the same
    // pass. That is why callers ask contains() even for required members before they index.
    return true;
  }

  std::string text(const Json& json, const std::string& loc) {
    if (json.is_string()) return json.get<std::string>();
    fail(loc, "Input should be a valid string");
    return {};
  }

  std::optional<std::string> optional_text(const Json& json, const std::string& loc) {
    // Null is a valid value here and means "not set"; any other non-string is an issue.
    if (json.is_null()) return std::nullopt;
    return text(json, loc);
  }

  bool boolean(const Json& json, const std::string& loc) {
    if (json.is_boolean()) return json.get<bool>();
    // Of the numbers only the integers 0 and 1 stand for a boolean; 2 or 1.0 falls through to the
    // issue below.
    if (json.is_number_integer() && (json.get<std::int64_t>() == 0 || json.get<std::int64_t>() == 1)) {
      return json.get<std::int64_t>() == 1;
    }
    if (json.is_string()) {
      std::string s = json.get<std::string>();
      // Lower-casing first lets "Yes" and "OFF" match the word lists. A text in neither list, the
      // empty one included, ends as an issue.
      std::transform(s.begin(), s.end(), s.begin(), ::tolower);
      for (auto word : {"true", "yes", "on", "1", "t", "y"}) {
        if (s == word) return true;
      }
      for (auto word : {"false", "no", "off", "0", "f", "n"}) {
        if (s == word) return false;
      }
    }
    fail(loc, "Input should be a valid boolean");
    return false;
  }

  int integer(const Json& json, const std::string& loc) {
    if (json.is_number_integer()) {
      const auto v = json.get<std::int64_t>();
      if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int>(v);
    } else if (json.is_number_float()) {
      const double d = json.get<double>();
      // Only whole values pass: 3.0 gives 3, 3.5 is an issue. The 2e9 bound keeps the cast within
      // int, and also turns away infinity, which passes the trunc test; NaN fails that test, as it
      // equals nothing.
      if (std::trunc(d) == d && std::abs(d) < 2e9) return static_cast<int>(d);
    } else if (json.is_string()) {
      const std::string s = json.get<std::string>();
      char* end = nullptr;
      const long v = std::strtol(s.c_str(), &end, 10);
      // The whole text must be a number: "12" gives 12, but on "12a" strtol stops at the "a" and
      // the end test fails. Empty text needs its own test, because there the end pointer equals
      // the start and would pass.
      if (!s.empty() && end == s.c_str() + s.size() && std::abs(v) < 2000000000L) {
        return static_cast<int>(v);
      }
    }
    fail(loc, "Input should be a valid integer");
    return 0;
  }

  std::vector<std::string> text_list(const Json& json, const std::string& loc) {
    std::vector<std::string> out;
    if (!json.is_array()) {
      fail(loc, "Input should be a valid list");
      return out;
    }
    for (std::size_t i = 0; i < json.size(); ++i) {
      // An entry that is not a string still takes a slot, as empty text, so positions here match
      // those in the JSON. read_stage relies on that when it reports a path by its index.
      out.push_back(text(json[i], join(loc, std::to_string(i))));
    }
    return out;
  }

  core::DateTime date_time(const Json& json, const std::string& loc) {
    if (json.is_string()) {
      if (auto dt = core::parse_date_time(json.get<std::string>())) return *dt;
    }
    fail(loc, "Input should be a valid datetime");
    return {};
  }

  CreatedStamp created(const Json& json, const std::string& loc) {
    if (json.is_string()) {
      const auto s = json.get<std::string>();
      // The plain date is tried first, so a text that parses as one is held as a Date and
      // format_created writes it back without a time.
      if (auto d = core::parse_date(s)) return *d;
      if (auto dt = core::parse_date_time(s)) return *dt;
    }
    fail(loc, "Input should be a valid date or datetime");
    return core::Date{};
  }
};

const Json& member(const Json& json, const char* key) {
  // Static, so that a reference can be returned for a missing member too. A reference to a found
  // member points into `json` and lasts no longer than it does.
  static const Json kNull;
  const auto it = json.find(key);
  return it == json.end() ? kNull : *it;
}

OperatorInput read_input(Reader& r, const Json& json, const std::string& loc) {
  OperatorInput input;
  if (!r.check_object(json, loc, {"id", "key", "label", "type", "required", "options"},
                      {"id", "key", "label", "type"}, "OperatorInput")) {
    // The issue is already recorded, so this default record only fills its place in the list until
    // throw_if_any runs.
    return input;
  }
  if (json.contains("id")) input.id = r.text(json["id"], Reader::join(loc, "id"));
  if (json.contains("key")) {
    input.key = r.text(json["key"], Reader::join(loc, "key"));
    // A key that is not a string already has its issue and was read as empty text, which would
    // fail the pattern as well; the type test avoids a second report for the same field.
    if (json["key"].is_string() && !matches_input_key(input.key)) {
      r.fail(Reader::join(loc, "key"), pattern_message(kInputKeyPattern));
    }
  }
  if (json.contains("label")) input.label = r.text(json["label"], Reader::join(loc, "label"));
  if (json.contains("type")) {
    const auto& type = json["type"];
    // A value of the wrong type and an unknown name both become nullopt and share one message.
    auto parsed = type.is_string() ? parse_input_type(type.get<std::string>()) : std::nullopt;
    if (parsed) {
      input.type = *parsed;
    } else {
      r.fail(Reader::join(loc, "type"),
             "Input should be 'short_text', 'long_text', 'select' or 'file_upload'");
    }
  }
  // An absent optional member leaves the default from the struct, here false.
  if (json.contains("required")) {
    input.required = r.boolean(json["required"], Reader::join(loc, "required"));
  }
  if (json.contains("options")) {
    input.options = r.text_list(json["options"], Reader::join(loc, "options"));
  }
  return input;
}

Stage read_stage(Reader& r, const Json& json, const std::string& loc) {
  Stage stage;
  if (!r.check_object(json, loc,
                      {"id", "name", "goal", "prompt", "operator_inputs", "artifact_inputs",
                       "artifact_outputs", "gate", "capability_pack_override"},
                      {"id", "name"}, "Stage")) {
    return stage;
  }
  // Puts the stage's own location in front: for the stage at "stages.2", at("gate") gives
  // "stages.2.gate".
  auto at = [&](const char* field) { return Reader::join(loc, field); };
  if (json.contains("id")) stage.id = r.text(json["id"], at("id"));
  if (json.contains("name")) stage.name = r.text(json["name"], at("name"));
  if (json.contains("goal")) stage.goal = r.text(json["goal"], at("goal"));
  if (json.contains("prompt")) stage.prompt = r.text(json["prompt"], at("prompt"));
  if (json.contains("operator_inputs")) {
    const auto& inputs = json["operator_inputs"];
    if (!inputs.is_array()) {
      r.fail(at("operator_inputs"), "Input should be a valid list");
    } else {
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        // A bad input is still appended and the loop goes on, so one pass reports the issues of
        // the whole list.
        stage.operator_inputs.push_back(
            read_input(r, inputs[i], Reader::join(at("operator_inputs"), std::to_string(i))));
      }
    }
  }
  // What an author saves must name files of the project: the prompt would
  // carry an input's text to the agent and tell it to write the output.
  for (const char* field : {"artifact_inputs", "artifact_outputs"}) {
    if (!json.contains(field)) continue;
    // Going through string_view compares the characters; comparing `field` itself with the literal
    // would compare addresses.
    auto& paths = std::string_view(field) == "artifact_inputs" ? stage.artifact_inputs
                                                               : stage.artifact_outputs;
    paths = r.text_list(json[field], at(field));
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // An entry that was not a string is empty text by now, and the empty path has no problem, so
      // it is not reported twice.
      if (auto problem = artifact_path_problem(paths[i]))
        r.fail(Reader::join(at(field), std::to_string(i)), *problem);
    }
  }
  if (json.contains("gate")) stage.gate = r.boolean(json["gate"], at("gate"));
  if (json.contains("capability_pack_override")) {
    stage.capability_pack_override =
        r.optional_text(json["capability_pack_override"], at("capability_pack_override"));
  }
  return stage;
}

void throw_if_any(const Reader& r) {
  // Carries the full list of issues, so a caller can show them together.
  if (!r.issues.empty()) throw ValidationError(r.issues);
}

Json date_time_json(const core::DateTime& value) { return core::format_date_time(value); }

}  // namespace

std::string_view to_string(InputType type) {
  switch (type) {
    case InputType::short_text: return "short_text";
    case InputType::long_text: return "long_text";
    case InputType::select: return "select";
    case InputType::file_upload: return "file_upload";
  }
  // Reached only by a value outside the enumerators. A new one needs a case above and a place in
  // the list in parse_input_type, which finds values by comparing with this text.
  return "short_text";
}

std::string_view to_string(CapabilityPack pack) {
  switch (pack) {
    // The texts use dashes where the enumerators use underscores. They are written to JSON and
    // parsed back, so changing one makes JSON written earlier fail to read.
    case CapabilityPack::documents: return "documents";
    case CapabilityPack::documents_with_web: return "documents-with-web";
    case CapabilityPack::documents_with_code: return "documents-with-code";
  }
  return "documents";
}

std::optional<InputType> parse_input_type(std::string_view text) {
  for (auto t : {InputType::short_text, InputType::long_text, InputType::select,
                 InputType::file_upload}) {
    if (to_string(t) == text) return t;
  }
  return std::nullopt;
}

std::optional<CapabilityPack> parse_capability_pack(std::string_view text) {
  for (auto p : {CapabilityPack::documents, CapabilityPack::documents_with_web,
                 CapabilityPack::documents_with_code}) {
    // The match is exact: "documents-with-web" is found, "documents_with_web" and "Documents" give
    // nullopt.
    if (to_string(p) == text) return p;
  }
  return std::nullopt;
}

std::optional<std::string> artifact_path_problem(std::string_view path) {
  const std::filesystem::path given{std::string(path)};
  // is_absolute alone is not enough on Windows, where "C:a" and "\a" are not absolute and yet do
  // not start from the project folder.
  if (given.is_absolute() || given.has_root_name() || given.has_root_directory()) {
    return "Artifact path must be relative to the project folder";
  }
  // Normalising works on the text and never touches the disk. In a relative path it leaves
  // unresolved ".." parts at the front, so the first part decides: "a/../b" becomes "b" and
  // passes, "a/../../b" becomes "../b" and is refused.
  const std::filesystem::path normal = given.lexically_normal();
  // An empty path has no first part to look at, so it is tested before begin() is read.
  if (!normal.empty() && *normal.begin() == "..")
    return "Artifact path must not lead outside the project folder";
  return std::nullopt;
}

// The three differ only in the extra characters: "a-b" is a slug and a workflow id but no input
// key, "a_b" is a slug and an input key but no workflow id.
bool matches_slug_re(std::string_view text) { return matches_identifier(text, "_-"); }
bool matches_workflow_id(std::string_view text) { return matches_identifier(text, "-"); }
bool matches_input_key(std::string_view text) { return matches_identifier(text, "_"); }

void validate_workflow(const Workflow& workflow) {
  std::vector<ValidationIssue> issues;
  if (!matches_workflow_id(workflow.id)) {
    issues.push_back({"id", pattern_message(kWorkflowIdPattern)});
  }
  for (std::size_t s = 0; s < workflow.stages.size(); ++s) {
    const auto& inputs = workflow.stages[s].operator_inputs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (!matches_input_key(inputs[i].key)) {
        // Built in the same form as the reader's locations, so issues look alike whichever way a
        // record came in.
        issues.push_back({"stages." + std::to_string(s) + ".operator_inputs." +
                              std::to_string(i) + ".key",
                          pattern_message(kInputKeyPattern)});
      }
    }
  }
  if (!issues.empty()) throw ValidationError(std::move(issues));
}

std::string format_created(const CreatedStamp& created) {
  if (const auto* date = std::get_if<core::Date>(&created)) return core::format_date(*date);
  // The variant has two alternatives, so what is not a Date is taken as a DateTime.
  return core::format_date_time(std::get<core::DateTime>(created));
}

Json to_json(const OperatorInput& input) {
  // The members match the list read_input allows. A field added here must be added there too, or
  // reading the written form back fails as an extra input.
  return Json{{"id", input.id},           {"key", input.key},
              {"label", input.label},     {"type", std::string(to_string(input.type))},
              {"required", input.required}, {"options", input.options}};
}

Json to_json(const Stage& stage) {
  // Starts as an array so that a stage without inputs writes [] and not null, which read_stage
  // would refuse as not a list.
  Json inputs = Json::array();
  for (const auto& input : stage.operator_inputs) inputs.push_back(to_json(input));
  // An override that is not set is written as null rather than left out, and optional_text reads
  // null back as not set.
  return Json{{"id", stage.id},
              {"name", stage.name},
              {"goal", stage.goal},
              {"prompt", stage.prompt},
              {"operator_inputs", std::move(inputs)},
              {"artifact_inputs", stage.artifact_inputs},
              {"artifact_outputs", stage.artifact_outputs},
              {"gate", stage.gate},
              {"capability_pack_override", stage.capability_pack_override
                                               ? Json(*stage.capability_pack_override)
                                               : Json(nullptr)}};
}

Json to_json(const Workflow& workflow) {
  // An explicit array for the same reason as in the stage form: no stages must give [].
  Json stages = Json::array();
  for (const auto& stage : workflow.stages) stages.push_back(to_json(stage));
  return Json{{"id", workflow.id},
              {"name", workflow.name},
              {"description", workflow.description},
              {"schema_version", workflow.schema_version},
              {"capability_pack", std::string(to_string(workflow.capability_pack))},
              {"created", format_created(workflow.created)},
              {"updated", date_time_json(workflow.updated)},
              {"stages", std::move(stages)}};
}

Json to_json(const BuilderWorkflowSummary& summary) {
  // One-way output: workflow_from_json would refuse it, since stage_count is unknown there and
  // created is missing.
  return Json{{"id", summary.id},
              {"name", summary.name},
              {"description", summary.description},
              {"stage_count", summary.stage_count},
              {"updated", date_time_json(summary.updated)}};
}

Workflow workflow_from_json(const Json& json) {
  Reader r;
  Workflow wf;
  if (r.check_object(json, "",
                     {"id", "name", "description", "schema_version", "capability_pack", "created",
                      "updated", "stages"},
                     {"id", "name", "created", "updated"}, "Workflow")) {
    if (json.contains("id")) {
      wf.id = r.text(json["id"], "id");
      if (json["id"].is_string() && !matches_workflow_id(wf.id)) {
        r.fail("id", pattern_message(kWorkflowIdPattern));
      }
    }
    if (json.contains("name")) wf.name = r.text(json["name"], "name");
    if (json.contains("description")) wf.description = r.text(json["description"], "description");
    // When absent, the record keeps SCHEMA_VERSION from the struct.
    if (json.contains("schema_version")) {
      wf.schema_version = r.integer(json["schema_version"], "schema_version");
    }
    if (json.contains("capability_pack")) {
      const auto& pack = member(json, "capability_pack");
      auto parsed = pack.is_string() ? parse_capability_pack(pack.get<std::string>()) : std::nullopt;
      if (parsed) {
        wf.capability_pack = *parsed;
      } else {
        r.fail("capability_pack",
               "Input should be 'documents', 'documents-with-web' or 'documents-with-code'");
      }
    }
    if (json.contains("created")) wf.created = r.created(json["created"], "created");
    if (json.contains("updated")) wf.updated = r.date_time(json["updated"], "updated");
    if (json.contains("stages")) {
      const auto& stages = json["stages"];
      if (!stages.is_array()) {
        r.fail("stages", "Input should be a valid list");
      } else {
        for (std::size_t i = 0; i < stages.size(); ++i) {
          wf.stages.push_back(read_stage(r, stages[i], "stages." + std::to_string(i)));
        }
      }
    }
  }
  // Runs after the whole record has been read, and also when the JSON was no object at all, so
  // `wf` is returned only if no issue was found.
  throw_if_any(r);
  return wf;
}

}  // namespace orvik::workflow
