/*
 * Keeps the route and mount tables and finds the entry for a request path. Registration parses
 * each template into segments once; match splits the encoded path, decodes each piece and compares
 * it with those segments in registration order. Literals are stored decoded, so both sides compare
 * in the same form. find_static is a separate lookup that works on the encoded path, and include
 * copies another router's entries under a prefix.
 */
#include "http/router.h"

#include <algorithm>
#include <stdexcept>

#include "http/static_files.h"

namespace orvik::http {

namespace {

std::vector<Route::Segment> parse_template(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    throw std::invalid_argument("route path must start with '/': " + path);
  }
  std::vector<Route::Segment> segments;
  for (const auto segment : split_path(path)) {
    // The size check makes "{}" a literal segment, since it would leave a parameter without a
    // name.
    const bool is_parameter = segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
    if (is_parameter) {
      segments.push_back({std::string(segment.substr(1, segment.size() - 2)), true});
    } else {
      segments.push_back({decode_segment(segment), false});
    }
  }
  return segments;
}

bool matches_method(Method route, Method request) {
  // The reverse doesn't hold: a GET request never matches a route registered for HEAD.
  return route == request || (request == Method::Head && route == Method::Get);
}

// Fills `params` when every segment matches.
bool matches_path(const Route& route, const std::vector<std::string>& decoded,
                  std::map<std::string, std::string, std::less<>>& params) {
  // Empty segments count, so "/a/" has two segments and doesn't match the template "/a".
  if (route.segments.size() != decoded.size()) return false;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const auto& segment = route.segments[i];
    if (!segment.is_parameter && segment.text != decoded[i]) return false;
    if (segment.is_parameter && decoded[i].empty()) return false;
  }
  // The second pass runs only after every segment has matched, so a failed match leaves `params`
  // untouched.
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (route.segments[i].is_parameter) params[route.segments[i].text] = decoded[i];
  }
  return true;
}

// "/api/" becomes "/api" and "/" becomes "", so a path starting with "/" can be appended without
// doubling the slash.
std::string normalise_prefix(std::string prefix) {
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

}  // namespace

Router& Router::add(Method method, std::string path, Handler handler) {
  // Must come before the path is moved into the route. A bad template throws here, before the
  // table changes.
  auto segments = parse_template(path);
  routes_.push_back(Route{method, std::move(path), std::nullopt, std::move(handler), std::move(segments)});
  return *this;
}

Router& Router::add(Method method, std::string path, BodySchema body, Handler handler) {
  add(method, std::move(path), std::move(handler));
  // Relies on the other overload having just appended its route at the end of the table.
  routes_.back().body = std::move(body);
  return *this;
}

Router& Router::get(std::string path, Handler handler) {
  return add(Method::Get, std::move(path), std::move(handler));
}
Router& Router::post(std::string path, Handler handler) {
  return add(Method::Post, std::move(path), std::move(handler));
}
Router& Router::post(std::string path, BodySchema body, Handler handler) {
  return add(Method::Post, std::move(path), std::move(body), std::move(handler));
}
Router& Router::put(std::string path, Handler handler) {
  return add(Method::Put, std::move(path), std::move(handler));
}
Router& Router::put(std::string path, BodySchema body, Handler handler) {
  return add(Method::Put, std::move(path), std::move(body), std::move(handler));
}
Router& Router::patch(std::string path, Handler handler) {
  return add(Method::Patch, std::move(path), std::move(handler));
}
Router& Router::patch(std::string path, BodySchema body, Handler handler) {
  return add(Method::Patch, std::move(path), std::move(body), std::move(handler));
}
Router& Router::del(std::string path, Handler handler) {
  return add(Method::Delete, std::move(path), std::move(handler));
}
Router& Router::del(std::string path, BodySchema body, Handler handler) {
  return add(Method::Delete, std::move(path), std::move(body), std::move(handler));
}

Router& Router::include(std::string_view prefix, const Router& other) {
  const std::string base = normalise_prefix(std::string(prefix));
  for (const auto& route : other.routes_) {
    Route copy = route;
    // The root route of `other` takes the bare prefix: "/" under "/api" becomes "/api", not
    // "/api/", which would have an extra empty segment.
    copy.path = route.path == "/" ? (base.empty() ? "/" : base) : base + route.path;
    // The copied segments lack the prefix, so they are parsed again from the full path. A prefix
    // such as "api" without a leading "/" throws here.
    copy.segments = parse_template(copy.path);
    routes_.push_back(std::move(copy));
  }
  // The copied mount shares the same folder object through its shared_ptr.
  for (const auto& mount : other.mounts_) mounts_.push_back({base + mount.prefix, mount.folder});
  return *this;
}

Router& Router::mount_static(std::string prefix, const std::filesystem::path& folder) {
  mounts_.push_back({normalise_prefix(std::move(prefix)), std::make_shared<const StaticFolder>(folder)});
  return *this;
}

Router::Match Router::match(Method method, std::string_view encoded_path) const {
  std::vector<std::string> decoded;
  // Splitting comes before decoding, so "/a%2Fb" stays one segment with the text "a/b".
  for (const auto segment : split_path(encoded_path)) decoded.push_back(decode_segment(segment));

  Match result;
  for (const auto& route : routes_) {
    std::map<std::string, std::string, std::less<>> params;
    if (!matches_path(route, decoded, params)) continue;
    if (matches_method(route.method, method)) {
      result.kind = Match::Kind::Found;
      // Points into routes_, so adding routes later can invalidate the result.
      result.route = &route;
      result.params = std::move(params);
      // Earlier routes with the same path but another method may have filled this list; a match
      // makes it meaningless.
      result.allowed.clear();
      return result;
    }
    // The search goes on, as a later route may accept the method. With GET and PUT routes on one
    // path, a POST ends with both in `allowed`.
    result.kind = Match::Kind::WrongMethod;
    if (std::find(result.allowed.begin(), result.allowed.end(), route.method) == result.allowed.end()) {
      result.allowed.push_back(route.method);
    }
  }
  return result;
}

std::optional<std::pair<const StaticFolder*, std::string_view>> Router::find_static(
    std::string_view encoded_path) const {
  // The first mount that covers the path wins, not the longest prefix, so a mount at "" placed
  // first hides the later ones.
  for (const auto& mount : mounts_) {
    if (!encoded_path.starts_with(mount.prefix)) continue;
    const std::string_view rest = encoded_path.substr(mount.prefix.size());
    // The prefix must end at a segment boundary: "/app" covers "/app/x", not "/apple".
    if (!rest.empty() && rest.front() != '/') continue;
    // The folder pointer is borrowed from the mount, and the rest is a view into the caller's
    // path.
    return std::pair{mount.folder.get(), rest};
  }
  return std::nullopt;
}

}  // namespace orvik::http
