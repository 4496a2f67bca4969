#include "operator/override_routes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/errors.h"
#include "core/quoting.h"
#include "core/yaml_value.h"
#include "http/body_schema.h"
#include "operator/app.h"
#include "operator/route_names.h"
#include "project/project_model.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_resolver.h"
#include "workflow/workflow_upgrade.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

constexpr const char* kNoRef = "Project has no workflow_ref";
constexpr const char* kOverridesNeedPin = "Overrides require a version pin (run migration first if legacy)";
constexpr const char* kUpgradeNeedsPin = "Only version-pinned projects can be upgraded";

// A JSON value as the overlay stores it: text stays text whatever it looks
// like, numbers keep their kind.
core::Value stored_value(const Json& json) {
  switch (json.type()) {
    case Json::value_t::boolean:
      return json.get<bool>();
    case Json::value_t::number_integer:
      return json.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto number = json.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(number);
      return static_cast<double>(number);
    }
    case Json::value_t::number_float:
      return json.get<double>();
    case Json::value_t::string:
      return json.get<std::string>();
    case Json::value_t::array: {
      core::List items;
      for (const auto& item : json) items.push_back(stored_value(item));
      return items;
    }
    case Json::value_t::object: {
      core::Mapping members;
      for (const auto& [key, value] : json.items()) members.set(key, stored_value(value));
      return members;
    }
    default:
      return core::Value();
  }
}

std::optional<workflow::ParsedRef> parsed_or_none(const std::optional<std::string>& ref) {
  if (!ref) return std::nullopt;
  try {
    return workflow::parse_ref(*ref);
  } catch (const workflow::WorkflowRefError&) {
    return std::nullopt;
  }
}

// The project's reference when it pins a version; else 409 with `refusal`
// (or the missing or unparsable reference's own message).
workflow::ParsedRef require_version_pin(const fs::path& folder, const char* refusal) {
  const auto ref = project::workflow_ref_of(project::read_index(folder));
  if (!ref) throw HttpError(409, kNoRef);
  workflow::ParsedRef parsed;
  try {
    parsed = workflow::parse_ref(*ref);
  } catch (const workflow::WorkflowRefError& error) {
    throw HttpError(409, error.what());
  }
  if (parsed.kind != workflow::RefKind::version) throw HttpError(409, refusal);
  return parsed;
}

// A broken overlay here is a fault of the vault, not of the request.
template <class Step>
auto overlay_fault_as_server_error(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const core::InvalidInputError& fault) {
    throw std::runtime_error(fault.what());
  }
}

struct UpgradePair {
  workflow::ParsedRef current;
  std::string target_ref;
  workflow::Workflow from;
  workflow::Workflow to;
};

// Both versions as published; a reference that does not load answers 404.
UpgradePair load_upgrade_pair(const fs::path& folder, const fs::path& vault_root, const std::string& to) {
  UpgradePair pair{require_version_pin(folder, kUpgradeNeedsPin), "", {}, {}};
  pair.target_ref = pair.current.workflow_id + "@" + to;
  try {
    pair.from = workflow::load_ref(pair.current.workflow_id + "@" + *pair.current.version, vault_root);
    pair.to = workflow::load_ref(pair.target_ref, vault_root);
  } catch (const workflow::WorkflowRefError& error) {
    throw HttpError(404, error.what());
  }
  return pair;
}

bool has_stage(const workflow::Workflow& workflow, const std::string& stage_id) {
  return std::any_of(workflow.stages.begin(), workflow.stages.end(),
                     [&](const workflow::Stage& stage) { return stage.id == stage_id; });
}

Answer put_override(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const auto pin = require_version_pin(project.folder, kOverridesNeedPin);
  const std::string& stage_id = request.param("stage_id");
  const core::Mapping fields = stored_value(request.json["fields"]).as_mapping();
  try {
    workflow::check_override_fields(fields);
  } catch (const core::ValidationError& broken) {
    throw HttpError(422, http::validation_detail(broken, Json::array({"body", "fields"})));
  }
  try {
    workflow::save_override(project.folder, *pin.version, stage_id, fields);
  } catch (const workflow::OverrideVersionMismatchError& mismatch) {
    throw HttpError(409, mismatch.what());
  }
  co_return Response::json(Json{{"override_version", *pin.version}, {"stage_id", stage_id}});
}

Answer delete_override(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  workflow::clear_override(project.folder, request.param("stage_id"));
  co_return Response::empty(204);
}

Answer list_overrides(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const auto pin = parsed_or_none(project::workflow_ref_of(project::read_index(project.folder)));
  if (!pin || pin->kind != workflow::RefKind::version) {
    co_return Response::json(Json{{"override_version", nullptr}, {"stage_ids", Json::array()}});
  }
  const auto overrides = overlay_fault_as_server_error(
      [&] { return workflow::load_overrides(project.folder, *pin->version); });
  if (!overrides) {
    co_return Response::json(Json{{"override_version", *pin->version}, {"stage_ids", Json::array()}});
  }
  std::vector<std::string> stage_ids;
  for (const auto& entry : overrides->stages) stage_ids.push_back(entry.first);
  std::sort(stage_ids.begin(), stage_ids.end());
  co_return Response::json(
      Json{{"override_version", overrides->override_version}, {"stage_ids", stage_ids}});
}

Answer upgrade_preview(std::shared_ptr<AppState> state, const Request& request) {
  const std::string to = http::require_query_param(request, "to");
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const UpgradePair pair = load_upgrade_pair(project.folder, project.config.vault_root, to);
  Json changes = Json::array();
  for (const auto& change : workflow::diff_versions(pair.from, pair.to))
    changes.push_back(workflow::to_json(change));
  const auto conflicts = overlay_fault_as_server_error(
      [&] { return workflow::overlay_conflicts(project.folder, *pair.current.version, pair.to); });
  co_return Response::json(Json{{"from_version", *pair.current.version},
                                {"to_version", to},
                                {"stages_changed", std::move(changes)},
                                {"overlay_conflicts", conflicts}});
}

Answer upgrade(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const std::string to = request.json["to"].get<std::string>();
  const UpgradePair pair = load_upgrade_pair(project.folder, project.config.vault_root, to);
  const std::string phase = project::read_project(project.folder).phase;
  if (has_stage(pair.from, phase) && !has_stage(pair.to, phase)) {
    throw HttpError(409, "Project is on stage " + core::quote_value(phase) + ", which does not exist in " +
                             to +
                             ". Advance past this stage first, or upgrade to a version that still "
                             "contains it.");
  }
  // The index first: a failure before the overlay is relabelled shows as a
  // version mismatch on the next load, never as a silently dropped overlay.
  project::update_index_fields(project.folder, core::Mapping{{"workflow_ref", pair.target_ref}});
  workflow::relabel_overrides(project.folder, to);
  co_return Response::json(Json{{"workflow_ref", pair.target_ref}});
}

}  // namespace

http::Router override_routes(std::shared_ptr<AppState> state) {
  http::Router routes;
  routes.get("/projects/{slug}/workflow/overrides",
             [state](Request& request) { return list_overrides(state, request); });
  routes.put("/projects/{slug}/workflow/overrides/{stage_id}",
             BodySchema().field("fields", Field::object()),
             [state](Request& request) { return put_override(state, request); });
  routes.del("/projects/{slug}/workflow/overrides/{stage_id}",
             [state](Request& request) { return delete_override(state, request); });
  routes.get("/projects/{slug}/workflow/upgrade-preview",
             [state](Request& request) { return upgrade_preview(state, request); });
  routes.post("/projects/{slug}/workflow/upgrade",
              BodySchema().field("to", Field::string().min_length(2)),
              [state](Request& request) { return upgrade(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
