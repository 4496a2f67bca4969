/*
 * A blocking HTTP/1.1 client for a loopback port. receive() gathers bytes in buffer_, and the
 * readers take their part from its front and leave the rest for the next call, so several replies
 * or event-stream pieces can be read in turn from one connection. A full reply is its head first,
 * then a body measured by Content-Length or by the close. Failures and time-outs end in
 * exceptions, except in read_until, which hands back what it has.
 */
#include "support/http_client_for_tests.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "support/access_token_for_tests.h"

namespace orvik::testing {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative values, which a plain char above
    // 127 can have.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Expects the head with its closing blank line, as read_reply_head passes it; that empty line ends
// the loop.
HttpReply parse_head(std::string_view head) {
  HttpReply reply;
  const auto line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  const auto space = status_line.find(' ');
  if (space == std::string_view::npos) throw std::runtime_error("bad status line: " + std::string(status_line));
  // In "HTTP/1.1 204 No Content" the space is at 8, so the three characters from 9 give 204. Text
  // that is not a number makes stoi throw.
  reply.status = std::stoi(std::string(status_line.substr(space + 1, 3)));
  std::size_t start = line_end + 2;
  while (start < head.size()) {
    const auto end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    start = end == std::string_view::npos ? head.size() : end + 2;
    if (line.empty()) break;
    const auto colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return reply;
}

}  // namespace

// A repeated header yields its first value; `headers` keeps them all in the order they were sent.
std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

HttpConnection::HttpConnection(std::uint16_t port) : port_(port) {
  socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, since close may overwrite errno. The socket is closed by hand because a
    // destructor does not run for an object whose constructor throws.
    const int error = errno;
    ::close(socket_);
    throw std::system_error(error, std::generic_category(), "connect");
  }
}

HttpConnection::~HttpConnection() { close(); }

// Resetting the handle lets a test close early: a second call, or the destructor, then does
// nothing.
void HttpConnection::close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void HttpConnection::send_raw(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process. The kernel may take only part of the bytes, hence the loop.
    const auto sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) throw std::system_error(errno, std::generic_category(), "send");
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void HttpConnection::send_request(std::string_view method, std::string_view target, std::string_view body,
                                  const HeaderList& headers) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool host_given = false;
  bool length_given = false;
  bool credentials_given = false;
  for (const auto& [name, value] : headers) {
    // A length given by the caller goes out as it is, so a test can announce one that does not
    // match the body.
    length_given = length_given || equals_ignoring_case(name, "Content-Length");
    if (equals_ignoring_case(name, "Authorization") || equals_ignoring_case(name, "Cookie")) {
      credentials_given = true;
      // An empty Cookie is left out as well, yet it still keeps the bearer header away.
      if (value.empty()) continue;
    }
    if (equals_ignoring_case(name, "Host")) {
      host_given = true;
      if (value.empty()) continue;
    }
    text += name + ": " + value + "\r\n";
  }
  if (!host_given) text += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  if (!credentials_given) {
    if (const auto token = access_token_for(port_)) text += "Authorization: Bearer " + *token + "\r\n";
  }
  // These methods announce "Content-Length: 0" even with an empty body; a GET without a body sends
  // no length at all.
  if (!length_given && (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")) {
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "\r\n";
  text += body;
  send_raw(text);
}

HttpConnection::Received HttpConnection::receive(std::chrono::milliseconds timeout) {
  pollfd waiting{socket_, POLLIN, 0};
  // poll takes a negative time-out as "wait forever", so an expired deadline is raised to 0, which
  // only checks for bytes already there. A poll error also counts as TimedOut.
  if (::poll(&waiting, 1, static_cast<int>(std::max<long>(timeout.count(), 0))) <= 0) return Received::TimedOut;
  // Large answers (listings of megabytes) come in a few reads, as a browser takes them.
  char chunk[256 * 1024];
  const auto received = ::recv(socket_, chunk, sizeof chunk, 0);
  if (received <= 0) return Received::Closed;
  buffer_.append(chunk, static_cast<std::size_t>(received));
  return Received::Data;
}

HttpReply HttpConnection::read_reply_head() {
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    // The ten seconds apply to each wait, not to the whole head.
    if (receive(std::chrono::seconds(10)) != Received::Data) {
      throw std::runtime_error("no response head; got: " + buffer_);
    }
  }
  HttpReply reply = parse_head(std::string_view(buffer_).substr(0, end + 4));
  buffer_.erase(0, end + 4);
  return reply;
}

HttpReply HttpConnection::read_reply(Body body) {
  HttpReply reply = read_reply_head();
  // Such replies end at their head, so a Content-Length in them must not make the client wait for
  // bytes that never come.
  const bool no_body = body == Body::None || reply.status == 204 || reply.status == 304 || (reply.status >= 100 && reply.status < 200);
  if (no_body) return reply;
  if (const auto length = reply.header("Content-Length")) {
    const auto size = static_cast<std::size_t>(std::stoull(*length));
    // What has arrived first, then the rest read straight into the body, as
    // a browser takes a large answer: the client's own copying stays out
    // of what the benchmarks measure.
    std::size_t have = std::min(size, buffer_.size());
    // With a size of 1000 and 300 bytes buffered, 300 are copied and the loop reads the other 700.
    // It never asks for more than is missing, so bytes of a following reply stay in the socket.
    reply.body.resize(size);
    buffer_.copy(reply.body.data(), have);
    buffer_.erase(0, have);
    while (have < size) {
      pollfd waiting{socket_, POLLIN, 0};
      if (::poll(&waiting, 1, 10000) <= 0) throw std::runtime_error("short body");
      const auto received = ::recv(socket_, reply.body.data() + have, size - have, 0);
      if (received <= 0) throw std::runtime_error("short body");
      have += static_cast<std::size_t>(received);
    }
    return reply;
  }
  // Without a length only the close marks the end; a connection left open makes this throw after
  // the default time-out.
  reply.body = read_to_close();
  return reply;
}

std::string HttpConnection::read_until(std::string_view marker, std::chrono::milliseconds timeout) {
  // One deadline covers all the reads, so a server trickling bytes cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t found;
  while ((found = buffer_.find(marker)) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || receive(left) != Received::Data) break;
  }
  // For marker "\n\n" and buffer "a\n\nb", found is 1 and taken is 3, which leaves "b" for the
  // next read. Without the marker everything is taken, so callers must check the text for it.
  const std::size_t taken = found == std::string::npos ? buffer_.size() : found + marker.size();
  std::string text = buffer_.substr(0, taken);
  buffer_.erase(0, taken);
  return text;
}

std::string HttpConnection::read_to_close(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto received = receive(left);
    if (received == Received::Closed) break;
    // Unlike read_until, a time-out is an error here, because the text would be incomplete.
    if (received == Received::TimedOut) throw std::runtime_error("connection still open; got: " + buffer_);
  }
  return std::exchange(buffer_, std::string());
}

HttpReply HttpConnection::request(std::string_view method, std::string_view target, std::string_view body,
                                  const HeaderList& headers) {
  send_request(method, target, body, headers);
  return read_reply(method == "HEAD" ? Body::None : Body::Expected);
}

HttpReply http_request(std::uint16_t port, std::string_view method, std::string_view target,
                       std::string_view body, const HeaderList& headers) {
  HttpConnection connection(port);
  return connection.request(method, target, body, headers);
}

HttpReply post_json(std::uint16_t port, std::string_view target, std::string_view body, std::string_view method) {
  return http_request(port, method, target, body, {{"Content-Type", "application/json"}});
}

}  // namespace orvik::testing
