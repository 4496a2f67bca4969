/*
 * Takes a request through its checks to a handler or static file and turns exceptions into
 * responses. handle tests the host and answers preflights, then route checks access and origin
 * before it looks at the match; check_body fills in the parsed JSON and invoke runs the handler.
 * The order matters, because each step may end the request with its own answer. Responses that
 * come out of route, or replace its exception, get the cross-origin headers last.
 */
#include "http/dispatcher.h"

#include "http/http_log.h"
#include "http/loopback_guard.h"
#include "http/static_files.h"

namespace orvik::http {

namespace asio = boost::asio;

namespace {

bool may_carry_body(Method method) {
  return method == Method::Post || method == Method::Put || method == Method::Patch ||
         method == Method::Delete;
}

// "application/json", with any parameters ("; charset=utf-8") and any case.
bool is_json_media_type(std::string_view content_type) {
  // Without a ";" find returns npos and substr keeps the whole value.
  std::string_view media = content_type.substr(0, content_type.find(';'));
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  while (!media.empty() && media.front() == ' ') media.remove_prefix(1);
  return equals_ignoring_case(media, "application/json");
}

std::string allowed_methods(const std::vector<Method>& methods) {
  std::string text;
  for (const Method method : methods) {
    if (!text.empty()) text += ", ";
    text += method_name(method);
  }
  return text;
}

// Rethrowing is the way to look inside an exception_ptr; the last branch covers thrown objects not
// derived from std::exception.
std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

Dispatcher::Dispatcher(Router router, CorsPolicy cors, ErrorTranslator translate_error, HostCheck host_check)
    : router_(std::move(router)),
      cors_(std::move(cors)),
      translate_error_(std::move(translate_error)),
      host_check_(host_check) {}

void Dispatcher::set_trusted_origins(const std::vector<std::string>& addresses) {
  // Each call replaces the earlier list instead of adding to it.
  trusted_origins_.clear();
  for (const auto& address : addresses) trusted_origins_.push_back(origin_of_url(address));
}

asio::awaitable<Response> Dispatcher::handle(Request& request) const {
  if (host_check_ == HostCheck::Loopback) {
    // This refusal and the preflight answer below return at once, without passing through
    // decorate.
    if (auto refusal = check_host(request, port_)) co_return std::move(*refusal);
  }
  if (auto preflight = cors_.answer_preflight(request)) co_return std::move(*preflight);
  // Whatever escapes the checks before a handler runs is answered too: an
  // exception here would otherwise close the connection without a word.
  std::exception_ptr failure;
  // A placeholder: it is overwritten either by route's answer or by the translated failure.
  Response response = Response::empty(204);
  try {
    response = co_await route(request);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) response = translate(failure, request);
  // Error answers are decorated too, so a page from an allowed origin can read the status and
  // message of a failure.
  cors_.decorate(request, response);
  co_return response;
}

asio::awaitable<Response> Dispatcher::route(Request& request) const {
  // The match is computed first because the access check needs to know whether a route exists, but
  // its result is acted on only after both checks.
  auto match = router_.match(request.method, request.path);
  // Before anything else looks at the request: without the token nothing
  // happens, not even the parsing of its body.
  if (auto refusal = access_.check(request, match.kind != Router::Match::Kind::NotFound)) {
    co_return std::move(*refusal);
  }
  if (auto refusal = check_origin(request, port_, cors_, trusted_origins_)) co_return std::move(*refusal);

  if (match.kind == Router::Match::Kind::WrongMethod) {
    Response response = Response::error(405, "Method Not Allowed");
    response.headers.set("Allow", allowed_methods(match.allowed));
    co_return response;
  }
  if (match.kind == Router::Match::Kind::NotFound) {
    // Static mounts are tried only when no route knows the path, so a route wins over a file at
    // the same path.
    const auto mount = router_.find_static(request.path);
    if (!mount) co_return Response::error(404, "Not Found");
    if (request.method != Method::Get && request.method != Method::Head) {
      Response response = Response::error(405, "Method Not Allowed");
      response.headers.set("Allow", "GET, HEAD");
      co_return response;
    }
    co_return mount->first->serve(mount->second, request.path);
  }

  const Route& route = *match.route;
  // Set before the handler runs, which reads its path parameters from the request.
  request.path_params = std::move(match.params);
  if (auto refusal = check_body(route, request)) co_return std::move(*refusal);
  co_return co_await invoke(route, request);
}

std::optional<Response> Dispatcher::check_body(const Route& route, Request& request) const {
  // A route that declares no body leaves request.json unset here and gets no content type check.
  if (!route.body) return std::nullopt;
  // Only a JSON content type makes a cross-origin page ask first (preflight),
  // which this server refuses to unknown origins.
  if (may_carry_body(request.method) && !request.body.empty() &&
      !is_json_media_type(request.header("Content-Type").value_or(""))) {
    return Response::error(415, "Unsupported Media Type");
  }
  // An empty body skips the content type test but not this one; the schema decides whether empty
  // is allowed.
  auto outcome = route.body->validate_body(request.body);
  if (!outcome.errors.empty()) return Response::error(outcome.status, validation_detail(outcome.errors));
  // Stores the normalised value, so the handler sees defaults already filled in.
  request.json = std::move(outcome.value);
  return std::nullopt;
}

asio::awaitable<Response> Dispatcher::invoke(const Route& route, Request& request) const {
  std::exception_ptr failure;
  try {
    // Awaited inside the try: returning the handler's awaitable directly would let its exceptions
    // escape this catch.
    co_return co_await route.handler(request);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return translate(failure, request);
}

// HttpError already carries its answer and is tried first. Other exceptions go to the translator,
// if one is set, and become a logged 500 when it returns nothing.
Response Dispatcher::translate(std::exception_ptr error, const Request& request) const {
  try {
    std::rethrow_exception(error);
  } catch (const HttpError& http_error) {
    return http_error.to_response();
  } catch (...) {
  }
  if (translate_error_) {
    try {
      if (auto response = translate_error_(error)) return std::move(*response);
    } catch (const HttpError& http_error) {
      // The translator may also answer by throwing an HttpError itself.
      return http_error.to_response();
    } catch (...) {
      // A failing translator is logged, then control falls through so that the original error is
      // logged and answered as well.
      log_error("error translator failed on " + request.method_text + " " + request.decoded_path + ": " +
                describe(std::current_exception()));
    }
  }
  // The detail goes to the log only; the client gets a fixed message.
  log_error(request.method_text + " " + request.decoded_path + " failed: " + describe(error));
  return Response::error(500, "Internal Server Error");
}

}  // namespace orvik::http
