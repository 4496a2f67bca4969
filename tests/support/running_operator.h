#pragma once
// The operator application serving on a free loopback port for one test,
// on its own server thread; stopped and joined when the test ends. Its launch
// token is registered for the test client.
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "operator/app.h"
#include "support/access_token_for_tests.h"

namespace orvik::testing {

class RunningApp {
 public:
  explicit RunningApp(std::unique_ptr<operator_app::App> app) : app_(std::move(app)) {
    const auto socket = operator_app::bind_loopback_socket(0);
    port_ = socket.port;
    auto listening = listening_.get_future();
    loop_ = std::thread([this, socket] {
      try {
        app_->serve(socket, [this] { listening_.set_value(); });
      } catch (...) {
        listening_.set_exception(std::current_exception());
      }
    });
    listening.get();
    token_.emplace(port_, app_->access_token());
  }
  ~RunningApp() {
    app_->stop();
    loop_.join();
  }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;
  std::uint16_t port() const { return port_; }
  // What its requests must carry; the test client sends it by itself.
  const std::string& access_token() const { return app_->access_token(); }

 private:
  std::unique_ptr<operator_app::App> app_;
  std::promise<void> listening_;
  std::uint16_t port_ = 0;
  std::thread loop_;
  // Registered for the test client while serving.
  std::optional<RememberedAccessToken> token_;
};

}  // namespace orvik::testing
