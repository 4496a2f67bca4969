/*
 * Answers GET /search with a JSON array of hits. The handler checks the query text and then the
 * limit before it searches, so a bad request costs no search, and when both are wrong only the
 * text is reported.
 */
#include "operator/search_routes.h"

#include <charconv>

#include "operator/project_search.h"
#include "operator/route_names.h"

namespace orvik::operator_app {

namespace {

constexpr std::size_t DEFAULT_LIMIT = 50;
// The refusal message in limit_of spells out this number, so the two have to change together.
constexpr std::size_t MAX_LIMIT = 500;

// A refused query member, in the shape of the body checks' answers.
HttpError bad_query(const char* name, const char* message, const char* type) {
  return HttpError(400, http::validation_detail({{Json::array({"query", name}), message, type}}));
}

std::string query_text(const Request& request) {
  auto q = request.query_param("q");
  if (!q || q->empty())
    throw bad_query("q", "String should have at least 1 character", "string_too_short");
  return std::move(*q);
}

std::size_t limit_of(const Request& request) {
  const auto given = request.query_param("limit");
  // Only an absent limit gets the default; one given as empty text goes on to the parser and is
  // refused.
  if (!given) return DEFAULT_LIMIT;
  std::size_t limit = 0;
  const char* end = given->data() + given->size();
  const auto [stop, error] = std::from_chars(given->data(), end, limit);
  // The whole text has to be the number: "20x" parses as 20 but stops before the end, "-1" does
  // not parse as unsigned, and an overflowing value sets the error. All get the same 400.
  if (error != std::errc() || stop != end || limit < 1 || limit > MAX_LIMIT) {
    throw bad_query("limit", "Input should be a whole number from 1 to 500", "int_parsing");
  }
  return limit;
}

Answer search(std::shared_ptr<AppState> state, const Request& request) {
  const std::string q = query_text(request);
  const std::size_t limit = limit_of(request);
  Json hits = Json::array();
  for (auto& hit : co_await search_projects(*state, q, limit)) {
    hits.push_back(Json{{"slug", std::move(hit.slug)},
                        {"client", std::move(hit.client)},
                        {"file", std::move(hit.file)},
                        {"line", hit.line},
                        {"snippet", std::move(hit.snippet)},
                        {"match_start", hit.match_start},
                        {"match_end", hit.match_end}});
  }
  co_return Response::json(hits);
}

}  // namespace

http::Router search_routes(std::shared_ptr<AppState> state) {
  http::Router routes;
  routes.get("/search", [state](Request& request) { return search(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
