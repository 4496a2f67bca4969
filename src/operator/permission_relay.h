#pragma once
// Permission prompts between the permission servers of agent turns and the
// translator's open permission streams: a prompt waits under its own id until
// one answer settles it, and every stream open at the time shows it. A prompt
// may name the agent turn (run token) that asked; it belongs to no project. Used on the server's loop thread only, so storing a
// prompt and showing it, and taking it and settling it, are each one step.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"

namespace orvik::http {
class EventQueue;
}

namespace orvik::operator_app {

class TooManyPromptsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A one-shot decision: the prompt's request waits for it, an answer sets it.
// It holds no I/O object (the waiter's wake-up lives in the waiting
// coroutine), so it may outlive the server's loop.
struct PendingDecision {
  std::optional<std::string> decision;
  bool withdrawn = false;  // its asker left; nobody will read a decision
  std::function<void()> wake;  // set while a request waits
  std::string run_token;  // empty for a prompt tied to no run
};

// Waits until the decision is set or the prompt is withdrawn (none). The
// wake-up lives in this coroutine's frame only, so nothing with an executor
// stays behind in the shared state.
boost::asio::awaitable<std::optional<std::string>> wait_for_decision(
    std::shared_ptr<PendingDecision> pending);

// Prompts waiting at once; each holds its asker's connection open.
inline constexpr std::size_t MAX_PENDING_PROMPTS = 64;

class PermissionRelay {
 public:
  // A new stream's queue, registered at once so that no prompt raised from
  // here on is lost. Prompts raised before are not replayed.
  std::shared_ptr<http::EventQueue> subscribe();
  void unsubscribe(const http::EventQueue* stream);

  struct Prompt {
    std::string id;  // 32 lowercase hex digits: a random version-4 UUID without hyphens
    std::shared_ptr<PendingDecision> decision;
  };
  // Stores a prompt under a fresh id and shows {prompt_id, tool, tool_input,
  // reason} on every open stream without waiting. Throws TooManyPromptsError
  // while MAX_PENDING_PROMPTS prompts wait.
  Prompt ask(const core::Json& tool, const core::Json& tool_input, const core::Json& reason,
             std::string run_token = {});
  // Drops a prompt whose asker has gone and wakes its waiter; an answer to it
  // then finds no prompt, and every stream is told with a frame
  // `event: prompt_withdrawn`.
  void withdraw(const std::string& prompt_id);
  // Takes the prompt and settles it with the decision; false for an id never
  // issued or already answered.
  bool answer(const std::string& prompt_id, const std::string& decision);

  // The ids of the run's waiting prompts, oldest first.
  std::vector<std::string> prompts_of_run(std::string_view run_token) const;
  // Settles every waiting prompt of the run with the decision and tells every
  // stream, with a frame `event: prompt_withdrawn`, that each has gone.
  void settle_run_prompts(std::string_view run_token, const std::string& decision);
  // Called with the run token whenever a prompt of that run arrives or goes.
  void on_run_prompts_changed(std::function<void(const std::string&)> observer) {
    run_prompts_changed_ = std::move(observer);
  }

 private:
  std::map<std::string, std::shared_ptr<PendingDecision>, std::less<>> pending_;
  std::vector<std::shared_ptr<http::EventQueue>> subscribers_;
  std::vector<std::string> order_;  // pending ids, oldest first
  std::function<void(const std::string&)> run_prompts_changed_;
  void forget(const std::string& prompt_id, const PendingDecision& pending);
  void tell_withdrawn(const std::string& prompt_id);
};

}  // namespace orvik::operator_app
