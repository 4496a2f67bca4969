#include "operator/setup_routes.h"

#include "core/json_text.h"
#include "core/logging.h"
#include "operator/route_names.h"

namespace orvik::operator_app {

namespace {

Json saved_settings(const setup::OnboardingConfig& config) {
  Json saved = Json::object();
  saved["claude_binary"] = config.claude_binary.string();
  saved["vault_root"] = config.vault_root.string();
  saved["display_name"] = config.display_name;
  saved["knowledge_repo"] =
      config.knowledge_repo ? Json(config.knowledge_repo->string()) : Json(nullptr);
  return saved;
}

asio::awaitable<http::Response> onboarding_status(std::shared_ptr<AppState> state) {
  const auto& config = state->config();
  // At debug level this line also tells that a page reached the API.
  core::get_logger("operator")
      ->debug("Onboarding status asked (configured: {})", config.has_value());
  Json status = Json::object();
  status["configured"] = config.has_value();
  status["saved"] = config ? saved_settings(*config) : Json(nullptr);
  // The setup checks are not run yet: no check to report.
  status["checks"] = Json::object();
  co_return http::Response::json(status);
}

}  // namespace

http::Router setup_routes(std::shared_ptr<AppState> state) {
  http::Router routes;
  routes.get("/onboarding/status", [state](http::Request&) { return onboarding_status(state); });
  return routes;
}

}  // namespace orvik::operator_app
