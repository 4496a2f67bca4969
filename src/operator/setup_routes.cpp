/*
 * Translates between the JSON of the wizard and settings panel and the setup flow, which does the
 * checking and storing. The POST and PUT routes are registered with a body schema, and their
 * handlers read the fields by type and hand plain values to the flow. The handlers are coroutines
 * that hold their own shared pointer to the state, so it outlives a suspended request.
 */
#include "operator/setup_routes.h"

#include "core/json_text.h"
#include "core/logging.h"
#include "operator/project_access.h"
#include "operator/route_names.h"
#include "operator/setup_flow.h"

namespace orvik::operator_app {

namespace {

// The stored choices under the wizard's field names, with null for an unset repository. The model
// is left out, as GET /settings returns it.
Json saved_settings(const setup::OnboardingConfig& config) {
  Json saved = Json::object();
  saved["claude_binary"] = config.claude_binary.string();
  saved["vault_root"] = config.vault_root.string();
  saved["display_name"] = config.display_name;
  saved["knowledge_repo"] =
      config.knowledge_repo ? Json(config.knowledge_repo->string()) : Json(nullptr);
  return saved;
}

Answer onboarding_status(std::shared_ptr<AppState> state) {
  // At debug level this line also tells that a page reached the API.
  core::get_logger("operator")
      ->debug("Onboarding status asked (configured: {})", state->config().has_value());
  // The qualified name selects the setup flow's function, not this handler, which shares its name.
  const OnboardingStatus status = co_await operator_app::onboarding_status(*state);
  Json checks = Json::object();
  checks["claude"] = setup::check_to_json(status.claude);
  checks["vault"] = setup::check_to_json(status.vault);
  checks["display_name"] = setup::check_to_json(status.display_name);
  checks["obsidian"] = setup::check_to_json(status.obsidian);
  checks["knowledge_repo"] = setup::check_to_json(status.knowledge_repo);
  Json answer = Json::object();
  // This and "saved" come from one value taken after the repair, so configured is false exactly
  // when saved is null.
  answer["configured"] = status.saved.has_value();
  answer["saved"] = status.saved ? saved_settings(*status.saved) : Json(nullptr);
  answer["checks"] = std::move(checks);
  co_return Response::json(answer);
}

BodySchema save_body() {
  return BodySchema()
      .field("claude_binary", Field::string())
      .field("vault_root", Field::string())
      .field("display_name", Field::string())
      .field("knowledge_repo", Field::string().nullable().optional());
}

Answer onboarding_save(std::shared_ptr<AppState> state, const Request& request) {
  const Json& body = request.json;
  // These reads have no type check of their own: they rely on save_body declaring the three fields
  // as strings.
  setup::WizardChoices choices{body["claude_binary"].get<std::string>(),
                               body["vault_root"].get<std::string>(),
                               body["display_name"].get<std::string>(), std::nullopt};
  // Null leaves the choice unset, while an empty string is passed on as it is.
  if (body["knowledge_repo"].is_string()) choices.knowledge_repo = body["knowledge_repo"].get<std::string>();
  save_wizard_choices(*state, choices);
  co_return Response::empty();
}

BodySchema settings_body() {
  return BodySchema().field("model", Field::string().nullable().optional());
}

Answer get_settings(std::shared_ptr<AppState> state) {
  const auto& config = require_config(*state);
  co_return Response::json(Json{{"model", optional_text(config.model)}});
}

Answer put_settings(std::shared_ptr<AppState> state, const Request& request) {
  std::optional<std::string> model;
  // A null model reaches change_model as std::nullopt; a blank string is passed on for
  // change_model to interpret.
  if (request.json["model"].is_string()) model = request.json["model"].get<std::string>();
  change_model(*state, model);
  co_return Response::empty();
}

}  // namespace

http::Router setup_routes(std::shared_ptr<AppState> state) {
  http::Router routes;
  routes.get("/onboarding/status", [state](Request&) { return onboarding_status(state); });
  routes.post("/onboarding/save", save_body(),
              [state](Request& request) { return onboarding_save(state, request); });
  routes.get("/settings", [state](Request&) { return get_settings(state); });
  routes.put("/settings", settings_body(),
             [state](Request& request) { return put_settings(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
