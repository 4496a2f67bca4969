#pragma once
// The route table: {method, path template, handler}, tried in registration
// order, so a fixed path registered before a parameterised one wins
// ("/api/workflows/available-playbooks" before "/api/workflows/{workflow_id}").
// A template segment "{name}" matches one non-empty path segment, which is
// percent-decoded and never spans a "/" (an encoded "%2F" stays inside it).
// Static folders are tried after every route.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/body_schema.h"
#include "http/request.h"
#include "http/response.h"

namespace orvik::http {

class StaticFolder;

// Handlers run on the server's loop thread and may suspend. A handler that
// throws HttpError answers {"detail": ...} with its status; anything else
// goes through the application's error translator or becomes a 500.
using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

struct Route {
  Method method;
  std::string path;  // the template as registered
  std::optional<BodySchema> body;
  Handler handler;
  // Literal segments, or parameter names for "{name}" segments.
  struct Segment {
    std::string text;
    bool is_parameter;
  };
  std::vector<Segment> segments;
};

class Router {
 public:
  Router& add(Method method, std::string path, Handler handler);
  // A route whose JSON body is declared: checked before the handler runs; the
  // handler finds the accepted value in Request::json.
  Router& add(Method method, std::string path, BodySchema body, Handler handler);

  Router& get(std::string path, Handler handler);
  Router& post(std::string path, Handler handler);
  Router& post(std::string path, BodySchema body, Handler handler);
  Router& put(std::string path, Handler handler);
  Router& put(std::string path, BodySchema body, Handler handler);
  Router& patch(std::string path, Handler handler);
  Router& patch(std::string path, BodySchema body, Handler handler);
  Router& del(std::string path, Handler handler);
  Router& del(std::string path, BodySchema body, Handler handler);

  // Appends the routes of `other` with `prefix` ("/api") put before their paths.
  Router& include(std::string_view prefix, const Router& other);

  // Serves `folder` in HTML mode under `prefix` ("/"), after every route.
  // Throws std::invalid_argument when the folder is not a directory.
  Router& mount_static(std::string prefix, const std::filesystem::path& folder);

  struct Match {
    enum class Kind { Found, WrongMethod, NotFound };
    Kind kind = Kind::NotFound;
    const Route* route = nullptr;
    std::map<std::string, std::string, std::less<>> params;
    std::vector<Method> allowed;  // for WrongMethod: the methods the path has
  };
  // In registration order.
  const std::vector<Route>& routes() const { return routes_; }

  // HEAD requests match GET routes.
  Match match(Method method, std::string_view encoded_path) const;

  struct Mount {
    std::string prefix;  // without a trailing "/": "" for the root
    std::shared_ptr<const StaticFolder> folder;
  };
  // The static folder whose prefix covers the path, with the rest of the
  // path after the prefix ("" or starting with "/").
  std::optional<std::pair<const StaticFolder*, std::string_view>> find_static(
      std::string_view encoded_path) const;

 private:
  std::vector<Route> routes_;
  std::vector<Mount> mounts_;
};

}  // namespace orvik::http
