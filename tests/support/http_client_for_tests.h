#pragma once
// A small blocking HTTP/1.1 client over a plain socket, so that tests see the
// exact bytes the server sends (status line, headers, event-stream frames).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_text.h"

namespace orvik::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;
  HeaderList headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
  core::Json json() const { return core::Json::parse(body); }
};

class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends a request with "Host: 127.0.0.1:<port>" unless `headers` name a
  // Host ("" leaves it out), Content-Length when there is a body, and the
  // bearer header with the launch token registered for the port unless
  // `headers` name an Authorization ("" leaves it out) or a Cookie.
  void send_request(std::string_view method, std::string_view target, std::string_view body = {},
                    const HeaderList& headers = {});
  void send_raw(std::string_view bytes);

  enum class Body { Expected, None };
  // One whole response; the body by Content-Length, or up to the close.
  // Body::None for answers to HEAD, which announce a length but carry nothing.
  HttpReply read_reply(Body body = Body::Expected);
  // The status line and headers only (event streams).
  HttpReply read_reply_head();
  // Raw bytes until `marker` has arrived (included), or what came before the time-out.
  std::string read_until(std::string_view marker, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Raw bytes until the server closes the connection.
  std::string read_to_close(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  HttpReply request(std::string_view method, std::string_view target, std::string_view body = {},
                    const HeaderList& headers = {});
  void close();
  // The socket, for callers that wait on many connections at once.
  int native_handle() const { return socket_; }

 private:
  enum class Received { Data, Closed, TimedOut };
  Received receive(std::chrono::milliseconds timeout);

  int socket_ = -1;
  std::uint16_t port_;
  std::string buffer_;
};

// One request on a fresh connection.
HttpReply http_request(std::uint16_t port, std::string_view method, std::string_view target,
                       std::string_view body = {}, const HeaderList& headers = {});
// A JSON body with "Content-Type: application/json".
HttpReply post_json(std::uint16_t port, std::string_view target, std::string_view body,
                    std::string_view method = "POST");

}  // namespace orvik::testing
