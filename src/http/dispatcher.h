#pragma once
// The way from a parsed request to its answer: Host guard, CORS preflight,
// launch token, origin guard, route or static file, body checks (415, 422), the handler, and
// the error convention. Independent of sockets; the server feeds it.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/access_token.h"
#include "http/cors.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"

namespace orvik::http {

// Turns an exception that a handler let escape into an answer, or returns
// nullopt to leave it to the generic 500. The application's mapping of its
// domain errors to statuses lives here, in one place:
//   [](std::exception_ptr error) -> std::optional<Response> {
//     try { std::rethrow_exception(error); }
//     catch (const core::LookupError& e) { return Response::error(404, e.what()); }
//     catch (...) { return std::nullopt; }
//   }
using ErrorTranslator = std::function<std::optional<Response>(std::exception_ptr error)>;

enum class HostCheck { Loopback, Off };

class Dispatcher {
 public:
  Dispatcher(Router router, CorsPolicy cors, ErrorTranslator translate_error, HostCheck host_check);

  // The port that Host headers must name.
  void set_port(std::uint16_t port) { port_ = port; }
  // Origins besides the server's own and the CORS ones whose pages may send
  // unsafe requests, as addresses ("http://localhost:5173/").
  void set_trusted_origins(const std::vector<std::string>& addresses);
  // The launch token that requests must carry (none: no check).
  void set_access(AccessPolicy policy) { access_ = AccessGuard(std::move(policy)); }
  Router& router() { return router_; }

  // Never throws: every failure becomes an answer.
  boost::asio::awaitable<Response> handle(Request& request) const;

 private:
  boost::asio::awaitable<Response> route(Request& request) const;
  boost::asio::awaitable<Response> invoke(const Route& route, Request& request) const;
  std::optional<Response> check_body(const Route& route, Request& request) const;
  Response translate(std::exception_ptr error, const Request& request) const;

  Router router_;
  CorsPolicy cors_;
  ErrorTranslator translate_error_;
  HostCheck host_check_;
  std::uint16_t port_ = 0;
  std::vector<std::string> trusted_origins_;
  AccessGuard access_;
};

}  // namespace orvik::http
