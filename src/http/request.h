#pragma once
// What a handler sees of one HTTP request: method, target split into path and
// query, headers, body, the parameters the router took from the path, and the
// body as JSON once a declared body schema has accepted it.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_text.h"

namespace orvik::http {

enum class Method { Get, Head, Post, Put, Patch, Delete, Options, Other };

std::string_view method_name(Method method);
Method method_from_name(std::string_view name);

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  void add(std::string name, std::string value);
  // Replaces every field of that name with one field.
  void set(std::string name, std::string value);
  std::optional<std::string_view> get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool equals_ignoring_case(std::string_view a, std::string_view b);

struct Request {
  Method method = Method::Get;
  std::string method_text;   // as received, e.g. "GET"
  std::string target;        // as received, e.g. "/api/x%20y?limit=5"
  std::string path;          // percent-encoded path of the target
  std::string decoded_path;  // the same, percent-decoded (for logs and messages)
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  Headers headers;
  std::string body;
  std::map<std::string, std::string, std::less<>> path_params;
  // The validated body when the route declares one (defaults filled in).
  core::Json json;
  // For a handler that waits long before answering: calls `gone` once if the
  // client closes its connection before the answer is made. Empty when the
  // request did not come over a connection.
  std::function<void(std::function<void()> gone)> watch_client;

  // A path parameter of the matched route; a name the route does not declare
  // is a programming error and throws std::out_of_range.
  const std::string& param(std::string_view name) const;
  // The first query parameter of that name.
  std::optional<std::string> query_param(std::string_view name) const;
  std::optional<std::string_view> header(std::string_view name) const { return headers.get(name); }
};

// Splits a request target ("/a%2Fb/c?x=1") into its encoded path, decoded path
// and decoded query; returns false when the target is not an origin form.
bool parse_target(Request& request);

// Percent-decodes one path segment; "+" stays "+".
std::string decode_segment(std::string_view encoded);

// The encoded path split at "/" (the leading "/" produces no segment).
std::vector<std::string_view> split_path(std::string_view encoded_path);

}  // namespace orvik::http
