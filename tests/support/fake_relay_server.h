/*
 * Serves HTTP on a loopback port with one thread accepting connections and one more for each
 * connection. A connection thread reads a single request, adds it to a shared list under the
 * mutex, wakes waiting tests, and only then asks the test's function for the answer. A test can
 * therefore see a request as arrived while its answer is still pending. The destructor ends the
 * accept loop first and then joins the connection threads, so it returns only after they have all
 * finished.
 */
#pragma once
// A stand-in for the operator's permission relay on a free loopback port. It
// records every request and answers as the test's function says; each
// connection is served on a thread of its own, so an answer may wait.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvik::testing {

class TestRelay {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::string content_type;
    std::string authorization;
    std::string run;  // X-Orvik-Run
    std::string body;
  };
  struct Answer {
    int status = 200;
    std::string body;
    bool hold_until_client_closes = false;  // for time-outs and abandoned calls
  };

  // `answer` runs on the connection threads without the mutex held, so calls for different
  // requests can overlap, and state it shares with the test needs its own locking.
  explicit TestRelay(std::function<Answer(const Request&)> answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 here, so the kernel picks a free one and getsockname writes it back into
    // `address`. Since listening starts before the constructor returns, a client may connect at
    // once, even if the acceptor thread has not run yet.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("test relay cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~TestRelay() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown makes the blocked accept4 fail, which ends accept_loop. After this join nobody
    // appends to connections_, so the loop below can walk it without the lock.
    acceptor_.join();
    ::close(listener_);
    for (auto& connection : connections_) connection.join();
  }

  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits until `count` requests have arrived; false after `timeout`.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

  // A loopback port with nothing listening on it.
  static int unused_port() {
    // This socket is bound but never listens; closing it gives the number back, so connecting to
    // it is refused as long as no other program takes it.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
  }

 private:
  void accept_loop() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, client] { serve(client); });
    }
  }

  void serve(int client) {
    std::string data;
    char chunk[4096];
    std::size_t header_end;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t size = ::recv(client, chunk, sizeof chunk, 0);
      // A client that leaves before its head is complete is not recorded.
      if (size <= 0) return (void)::close(client);
      data.append(chunk, static_cast<std::size_t>(size));
    }
    Request request;
    const std::string head = data.substr(0, header_end);
    const std::size_t first_space = head.find(' ');
    request.method = head.substr(0, first_space);
    // For "POST /ask HTTP/1.1" the spaces are at 4 and 9, so this takes 9 - 4 - 1 = 4 characters
    // from position 5: "/ask".
    request.target =
        head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
    const std::size_t content_length = std::stoul(header(head, "content-length", "0"));
    request.content_type = header(head, "content-type", "");
    request.authorization = header(head, "authorization", "");
    request.run = header(head, "x-orvik-run", "");
    request.body = data.substr(header_end + 4);
    while (request.body.size() < content_length) {
      const ssize_t size = ::recv(client, chunk, sizeof chunk, 0);
      // A body cut short by the client is still recorded, with the bytes that came.
      if (size <= 0) break;
      request.body.append(chunk, static_cast<std::size_t>(size));
    }
    {
      // The lock ends with this block, so a slow answer holds up neither requests() nor other
      // connections.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    arrived_.notify_all();

    const Answer answer = answer_(request);
    if (answer.hold_until_client_closes) {
      while (::recv(client, chunk, sizeof chunk, 0) > 0) {
      }
      return (void)::close(client);
    }
    const std::string response = "HTTP/1.1 " + std::to_string(answer.status) +
                                 " Answer\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(answer.body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + answer.body;
    ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
    ::close(client);
  }

  // `name` must be in lower case, because it is looked up in a lowered copy of the head. Lowering
  // keeps the length, so positions found there also fit `head`, from which the value is taken in
  // its own case.
  static std::string header(const std::string& head, const std::string& name,
                            std::string fallback) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return fallback;
    // The 3 covers the leading line break and the colon. The last header has no line break after
    // it in `head`; find then gives npos, and the huge count makes substr run to the end.
    const std::size_t value = head.find_first_not_of(' ', at + name.size() + 3);
    return head.substr(value, head.find("\r\n", value) - value);
  }

  std::function<Answer(const Request&)> answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Request> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace orvik::testing
