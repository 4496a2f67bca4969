#include "shell/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace orvik::shell {

namespace {

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

SocketGuard::~SocketGuard() {
  if (handle_ >= 0) ::close(handle_);
}

// Leaves -1 behind, so the destructor closes nothing and the caller owns the descriptor.
int SocketGuard::release() { return std::exchange(handle_, -1); }

BoundSocket bind_loopback_socket(std::uint16_t port) {
  const std::string where = "cannot bind 127.0.0.1:" + std::to_string(port);
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) throw std::system_error(errno, std::generic_category(), where);
  SocketGuard owned(handle);
  // A restart on the fixed development port must not wait for TIME_WAIT.
  const int reuse = 1;
  ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address = loopback_address(port);
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::system_error(errno, std::generic_category(), where);
  }
  // With port 0 the kernel chooses, so the real port is read back from the socket.
  socklen_t length = sizeof address;
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::system_error(errno, std::generic_category(), where);
  }
  return BoundSocket{owned.release(), ntohs(address.sin_port)};
}

bool accepts_connections(std::uint16_t port, std::chrono::milliseconds timeout) {
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (handle < 0) return false;
  SocketGuard owned(handle);
  const sockaddr_in address = loopback_address(port);
  bool connected =
      ::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // The non-blocking connect may still be under way. POLLOUT comes on success and failure alike,
  // so SO_ERROR decides; on a time-out poll returns 0, which counts as not connected.
  if (!connected && errno == EINPROGRESS) {
    pollfd watch{handle, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    connected = ::poll(&watch, 1, static_cast<int>(timeout.count())) == 1 &&
                ::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  return connected;
}

}  // namespace orvik::shell
