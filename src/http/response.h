#pragma once
// What a handler answers: a status, header fields and a body, or a stream of
// Server-Sent Events. Every error answer is JSON with the single member
// "detail" (a text, or an object or array where an endpoint says so).
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/json_text.h"
#include "http/request.h"

namespace orvik::core {
class ReadOnlyFile;
}

namespace orvik::http {

class EventQueue;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Set for an event stream: frames come from this queue until its end
  // marker or until the client goes away; `on_stream_end` then runs on the
  // loop so that the owner can drop its reference to the queue.
  std::shared_ptr<EventQueue> events;
  std::function<void()> on_stream_end;
  // Set for a body taken from a file: the server sends it in pieces read on
  // its worker threads, so a large file neither stalls the loop nor sits
  // whole in memory (`body` is then unused).
  std::shared_ptr<const core::ReadOnlyFile> file;
  // Set for a body that many answers share as it is (`body` is then
  // unused): each connection writes from it, none holds a copy.
  std::shared_ptr<const std::string> shared_body;

  // One line of JSON with ", " and ": " separators and ASCII escapes.
  static Response json(const core::Json& value, int status = 200);
  // {"detail": detail}
  static Response error(int status, core::Json detail);
  static Response text(std::string body, std::string content_type, int status = 200);
  static Response shared_text(std::shared_ptr<const std::string> body, std::string content_type,
                              int status = 200);
  static Response from_file(std::shared_ptr<const core::ReadOnlyFile> file, std::string content_type,
                            int status = 200);
  static Response empty(int status = 204);
  static Response redirect(std::string location, int status = 307);
  static Response event_stream(std::shared_ptr<EventQueue> events,
                               std::function<void()> on_stream_end = {});

  bool is_event_stream() const { return events != nullptr; }
};

// Thrown by handlers (and the helpers they call) to end a request with an
// error answer: {"detail": detail} with the given status.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, core::Json detail);
  HttpError(int status, core::Json detail, Headers headers);

  int status() const { return status_; }
  const core::Json& detail() const { return detail_; }
  const Headers& headers() const { return headers_; }
  Response to_response() const;

 private:
  int status_;
  core::Json detail_;
  Headers headers_;
};

}  // namespace orvik::http
