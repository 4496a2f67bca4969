// Request targets through target parsing and a route table with path
// parameters: a match binds every parameter of its template to a non-empty
// decoded segment; nothing throws.
#include "fuzz_support.h"
#include "http/router.h"

using namespace orvik;

namespace {

// The routes are only matched, so no request is ever passed to this handler. The co_return makes
// the lambda a coroutine, as its awaitable return type needs.
http::Handler nothing() {
  return [](http::Request&) -> boost::asio::awaitable<http::Response> { co_return http::Response::empty(); };
}

const http::Router& routes() {
  static const http::Router router = [] {
    http::Router made;
    // This path also fits the {workflow_id} template below, so the table holds a literal and a
    // parameter competing for the same segment.
    made.get("/api/workflows/available-playbooks", nothing());
    made.get("/api/workflows/{workflow_id}", nothing());
    made.get("/api/projects/{slug}/files/{name}", nothing());
    made.put("/api/projects/{slug}/files/{name}", nothing());
    made.post("/api/projects/{slug}/stages/{stage_id}/run", nothing());
    made.del("/api/projects/{slug}/comments/{thread_id}/replies/{reply_id}", nothing());
    made.get("/api/health", nothing());
    return made;
  }();
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte is read below to choose the method, so an empty input has to stop here.
  if (size == 0) return 0;
  static const http::Method methods[] = {http::Method::Get, http::Method::Post, http::Method::Put,
                                         http::Method::Delete, http::Method::Head};
  http::Request request;
  // The remainder keeps the index within the five methods: a first byte of 71 gives 71 % 5 = 1,
  // which is Post. The other bytes become the target, which is empty for a one-byte input.
  request.method = methods[data[0] % std::size(methods)];
  request.target = std::string(fuzz::as_text(data + 1, size - 1));
  if (!http::parse_target(request)) return 0;
  const auto match = routes().match(request.method, request.path);
  if (match.kind != http::Router::Match::Kind::Found) return 0;
  std::size_t parameters = 0;
  for (const auto& segment : match.route->segments) {
    if (!segment.is_parameter) continue;
    ++parameters;
    const auto found = match.params.find(segment.text);
    fuzz::check(found != match.params.end(), "a parameter without a value");
    fuzz::check(!found->second.empty(), "an empty parameter");
  }
  // With each template parameter found above, equal counts rule out extra bindings: a match on
  // /api/projects/{slug}/files/{name} must carry exactly two.
  fuzz::check(match.params.size() == parameters, "values for parameters the template does not have");
  return 0;
}
