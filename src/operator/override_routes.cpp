/*
 * Translates between HTTP requests and the project override functions: each handler resolves the
 * slug, calls one function and shapes its result as JSON or an empty 204. The handlers that read a
 * body rely on the schemas given in override_routes for the presence and type of "fields" and
 * "to". stored_value converts JSON into the value type that save_override takes. No handler awaits
 * anything, so each runs to its answer without suspending.
 */
#include "operator/override_routes.h"

#include <cstdint>
#include <limits>

#include "core/yaml_value.h"
#include "operator/project_access.h"
#include "operator/project_overrides.h"
#include "operator/route_names.h"

namespace orvik::operator_app {

namespace {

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
      // The JSON library parses non-negative integers as unsigned, so a plain 5 comes through here
      // and is stored as the integer 5. 9223372036854775807 still fits; 9223372036854775808 does
      // not and goes to the double below, since the integer cast would turn it negative.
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
      // JSON null ends here and becomes a default-constructed Value.
      return core::Value();
  }
}

Answer put_override(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const std::string& stage_id = request.param("stage_id");
  // Looking up a missing key in const JSON is undefined behaviour in the library, so the route's
  // schema must guarantee "fields"; as_mapping likewise counts on it being an object.
  const std::string version =
      save_override(*state, project, stage_id, stored_value(request.json["fields"]).as_mapping());
  co_return Response::json(Json{{"override_version", version}, {"stage_id", stage_id}});
}

Answer delete_override(std::shared_ptr<AppState> state, const Request& request) {
  clear_override(*state, resolve_project(*state, request.param("slug")), request.param("stage_id"));
  co_return Response::empty(204);
}

Answer get_overrides(std::shared_ptr<AppState> state, const Request& request) {
  const OverrideList list = list_overrides(resolve_project(*state, request.param("slug")));
  co_return Response::json(Json{{"override_version", optional_text(list.override_version)},
                                {"stage_ids", list.stage_ids}});
}

Answer preview(std::shared_ptr<AppState> state, const Request& request) {
  const std::string to = http::require_query_param(request, "to");
  const UpgradePreview preview =
      upgrade_preview(resolve_project(*state, request.param("slug")), to);
  Json changes = Json::array();
  for (const auto& change : preview.stages_changed) changes.push_back(workflow::to_json(change));
  co_return Response::json(Json{{"from_version", preview.from_version},
                                {"to_version", preview.to_version},
                                {"stages_changed", std::move(changes)},
                                {"overlay_conflicts", preview.overlay_conflicts}});
}

Answer upgrade(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  // get throws if the value is not text, so the string rule in the route's schema belongs with
  // this line.
  const std::string ref = upgrade_project(*state, project, request.json["to"].get<std::string>());
  co_return Response::json(Json{{"workflow_ref", ref}});
}

}  // namespace

http::Router override_routes(std::shared_ptr<AppState> state) {
  http::Router routes;
  routes.get("/projects/{slug}/workflow/overrides",
             [state](Request& request) { return get_overrides(state, request); });
  routes.put("/projects/{slug}/workflow/overrides/{stage_id}",
             BodySchema().field("fields", Field::object()),
             [state](Request& request) { return put_override(state, request); });
  routes.del("/projects/{slug}/workflow/overrides/{stage_id}",
             [state](Request& request) { return delete_override(state, request); });
  routes.get("/projects/{slug}/workflow/upgrade-preview",
             [state](Request& request) { return preview(state, request); });
  routes.post("/projects/{slug}/workflow/upgrade",
              BodySchema().field("to", Field::string().min_length(2)),
              [state](Request& request) { return upgrade(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
