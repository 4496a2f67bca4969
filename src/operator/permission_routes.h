#pragma once
// The permission relay (under /api): the permission server of an agent turn
// posts a prompt and its request stays open; the front end, on its
// permission stream, shows the prompt and posts the translator's decision,
// which then answers the open request. Prompts belong to no project.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/router.h"
#include "operator/app_state.h"

namespace orvik::operator_app {

// A one-shot decision: the relay request waits for it, respond sets it. It
// holds no I/O object (the waiter's wake-up lives in the waiting coroutine),
// so it may outlive the server's loop.
struct PendingDecision {
  std::optional<std::string> decision;
  std::function<void()> wake;  // set while a request waits
};

// 32 lowercase hex digits: a random version-4 UUID without hyphens.
std::string new_prompt_id();

http::Router permission_routes(std::shared_ptr<AppState> state);

}  // namespace orvik::operator_app
