/*
 * Decides which origins receive cross-origin headers. answer_preflight replies to the browser's
 * advance question without running a handler, and decorate adds headers to the answers of ordinary
 * requests; both consult allows on a list fixed at construction.
 */
#include "http/cors.h"

#include <algorithm>

namespace orvik::http {

namespace {

constexpr std::string_view kAllowedMethods = "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT";
constexpr std::string_view kDefaultAllowedHeaders = "Accept, Accept-Language, Content-Language, Content-Type";
constexpr std::string_view kMaxAgeSeconds = "600";

std::string without_trailing_slash(std::string origin) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

}  // namespace

CorsPolicy::CorsPolicy(std::vector<std::string> allowed_origins) {
  for (auto& origin : allowed_origins) allowed_origins_.push_back(without_trailing_slash(std::move(origin)));
}

bool CorsPolicy::allows(std::string_view origin) const {
  // An empty list allows no origin.
  return std::any_of(allowed_origins_.begin(), allowed_origins_.end(),
                     [&](const std::string& allowed) { return equals_ignoring_case(allowed, origin); });
}

std::optional<Response> CorsPolicy::answer_preflight(const Request& request) const {
  const auto origin = request.header("Origin");
  // An OPTIONS request lacking either header is left for normal routing.
  const bool is_preflight = request.method == Method::Options && origin &&
                            request.header("Access-Control-Request-Method").has_value();
  if (!is_preflight) return std::nullopt;
  if (!allows(*origin)) return Response::error(403, "Disallowed CORS origin");

  Response response = Response::empty(204);
  // Echoes the one origin that asked, since the header can name only a single origin.
  response.headers.set("Access-Control-Allow-Origin", std::string(*origin));
  response.headers.set("Access-Control-Allow-Methods", std::string(kAllowedMethods));
  // The origin is trusted, so whatever headers its page asks for may come.
  const auto requested = request.header("Access-Control-Request-Headers");
  response.headers.set("Access-Control-Allow-Headers",
                       std::string(requested ? *requested : kDefaultAllowedHeaders));
  response.headers.set("Access-Control-Max-Age", std::string(kMaxAgeSeconds));
  // The answer depends on the origin, so a cache must not reuse it for another.
  response.headers.set("Vary", "Origin");
  return response;
}

void CorsPolicy::decorate(const Request& request, Response& response) const {
  const auto origin = request.header("Origin");
  // Leaves the response untouched; the browser then withholds it from the page.
  if (!origin || !allows(*origin)) return;
  response.headers.set("Access-Control-Allow-Origin", std::string(*origin));
  response.headers.set("Vary", "Origin");
}

}  // namespace orvik::http
