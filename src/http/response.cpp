/*
 * Builds the kinds of answer a handler can return and turns a thrown HttpError into one of them.
 * Each factory sets the status and headers it needs and fills one body source: body, shared_body,
 * file or events. Errors go through Response::error and then Response::json, so they share one
 * shape and content type.
 */
#include "http/response.h"

#include "core/read_only_file.h"

namespace orvik::http {

namespace {

// Gives the text for what(): a string detail is used bare, without the JSON quotes that dumping it
// would add.
std::string describe(const core::Json& detail) {
  return detail.is_string() ? detail.get<std::string>() : core::dump_json_line(detail);
}

}  // namespace

Response Response::json(const core::Json& value, int status) {
  Response response;
  response.status = status;
  response.headers.set("Content-Type", "application/json");
  response.body = core::dump_json_line(value);
  return response;
}

Response Response::error(int status, core::Json detail) {
  core::Json body = core::Json::object();
  body["detail"] = std::move(detail);
  return json(body, status);
}

Response Response::text(std::string body, std::string content_type, int status) {
  Response response;
  response.status = status;
  response.headers.set("Content-Type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

Response Response::shared_text(std::shared_ptr<const std::string> body, std::string content_type,
                               int status) {
  Response response;
  response.status = status;
  response.headers.set("Content-Type", std::move(content_type));
  // Only the pointer moves here; the text stays in the one buffer its owners share.
  response.shared_body = std::move(body);
  return response;
}

Response Response::from_file(std::shared_ptr<const core::ReadOnlyFile> file, std::string content_type,
                             int status) {
  Response response;
  response.status = status;
  response.headers.set("Content-Type", std::move(content_type));
  response.file = std::move(file);
  return response;
}

Response Response::empty(int status) {
  Response response;
  response.status = status;
  return response;
}

Response Response::redirect(std::string location, int status) {
  Response response;
  response.status = status;
  response.headers.set("Location", std::move(location));
  return response;
}

// Takes no status, so the default of 200 stays.
Response Response::event_stream(std::shared_ptr<EventQueue> events,
                                std::function<void()> on_stream_end) {
  Response response;
  response.headers.set("Content-Type", "text/event-stream");
  response.headers.set("Cache-Control", "no-cache");
  response.events = std::move(events);
  response.on_stream_end = std::move(on_stream_end);
  return response;
}

HttpError::HttpError(int status, core::Json detail) : HttpError(status, std::move(detail), {}) {}

// The base class is initialised before the members, so describe reads the detail before it is
// moved into detail_.
HttpError::HttpError(int status, core::Json detail, Headers headers)
    : std::runtime_error(describe(detail)),
      status_(status),
      detail_(std::move(detail)),
      headers_(std::move(headers)) {}

Response HttpError::to_response() const {
  Response response = Response::error(status_, detail_);
  // These fields go in after the JSON ones, so a Content-Type given to the exception replaces
  // "application/json".
  for (const auto& [name, value] : headers_.fields()) response.headers.set(name, value);
  return response;
}

}  // namespace orvik::http
