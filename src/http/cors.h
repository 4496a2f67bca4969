#pragma once
// Cross-origin permission for a list of known origins (a development front end
// served by another port). Allowed origins get their preflight answered and
// the Access-Control headers on every answer; other origins get none, so the
// browser keeps their pages from reading or sending anything that needs them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace orvik::http {

class CorsPolicy {
 public:
  CorsPolicy() = default;
  // Origins as browsers send them: "http://localhost:5173".
  explicit CorsPolicy(std::vector<std::string> allowed_origins);

  bool allows(std::string_view origin) const;

  // The answer to a preflight (OPTIONS with Origin and
  // Access-Control-Request-Method), or nullopt when the request is none.
  std::optional<Response> answer_preflight(const Request& request) const;

  // Adds the Access-Control headers when the request's origin is allowed.
  void decorate(const Request& request, Response& response) const;

 private:
  std::vector<std::string> allowed_origins_;
};

}  // namespace orvik::http
