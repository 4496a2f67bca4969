#pragma once
// The loopback port of an application, bound once before anything announces
// it and kept for the server, so no other process can take it in between.
#include <chrono>
#include <cstdint>

namespace orvik::shell {

// A TCP socket bound to 127.0.0.1 but not yet listening: connection attempts
// are refused until the server has finished its start-up sequence.
struct BoundSocket {
  int native_handle = -1;
  std::uint16_t port = 0;
};

// Closes a socket that was never handed on to a server.
class SocketGuard {
 public:
  explicit SocketGuard(int handle) : handle_(handle) {}
  ~SocketGuard();
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  int release();

 private:
  int handle_;
};

// Port 0 takes a free port. Throws std::system_error naming the port.
BoundSocket bind_loopback_socket(std::uint16_t port);

// One connection attempt to 127.0.0.1:port with its own time-out.
bool accepts_connections(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace orvik::shell
