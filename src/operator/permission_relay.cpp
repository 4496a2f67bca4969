/*
 * Holds permission prompts until they are decided or withdrawn. ask registers a prompt and pushes
 * it to the subscribed streams, while the asker waits in wait_for_decision on the shared
 * PendingDecision; answer, withdraw or settle_run_prompts removes the prompt and wakes that
 * waiter. pending_ and order_ must hold the same ids whenever the run callback is called. Nothing
 * here takes a lock, so calls must not overlap across threads.
 */
#include "operator/permission_relay.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <string_view>

#include "core/random_id.h"
#include "http/event_queue.h"

namespace orvik::operator_app {

namespace {

// Shapes random hex digits like a version 4 UUID without dashes: position 12 holds the version,
// position 16 the variant.
std::string new_prompt_id() {
  std::string id = core::random_hex(32);
  id[12] = '4';
  // The variant bits: 10xx.
  static constexpr char kVariant[] = "89ab";
  // Maps the random digit onto four allowed ones: 'e' is at index 14, 14 % 4 is 2, giving 'a'.
  id[16] = kVariant[std::string_view("0123456789abcdef").find(id[16]) % 4];
  return id;
}

}  // namespace

std::shared_ptr<http::EventQueue> PermissionRelay::subscribe() {
  auto queue = std::make_shared<http::EventQueue>();
  subscribers_.push_back(queue);
  return queue;
}

void PermissionRelay::unsubscribe(const http::EventQueue* stream) {
  std::erase_if(subscribers_, [&](const auto& subscriber) { return subscriber.get() == stream; });
}

PermissionRelay::Prompt PermissionRelay::ask(const core::Json& tool, const core::Json& tool_input,
                                             const core::Json& reason, std::string run_token) {
  // Tested before anything is registered, so a refused prompt leaves no entry and sends no frame.
  if (pending_.size() >= MAX_PENDING_PROMPTS) {
    throw TooManyPromptsError("Too many permission prompts are waiting (" +
                              std::to_string(MAX_PENDING_PROMPTS) + "); answer one first");
  }
  Prompt prompt{new_prompt_id(), std::make_shared<PendingDecision>()};
  prompt.decision->run_token = std::move(run_token);
  pending_[prompt.id] = prompt.decision;
  order_.push_back(prompt.id);
  core::Json event = core::Json::object();
  event["prompt_id"] = prompt.id;
  event["tool"] = tool;
  event["tool_input"] = tool_input;
  event["reason"] = reason;
  const http::Frame frame = http::make_frame(http::sse_frame(event));
  for (const auto& queue : subscribers_) queue->push(frame);
  if (!prompt.decision->run_token.empty() && run_prompts_changed_)
    run_prompts_changed_(prompt.decision->run_token);
  return prompt;
}

bool PermissionRelay::answer(const std::string& prompt_id, const std::string& decision) {
  const auto found = pending_.find(prompt_id);
  if (found == pending_.end()) return false;
  const auto pending = found->second;
  pending_.erase(found);
  if (!pending->decision) {
    pending->decision = decision;
    if (pending->wake) pending->wake();
  }
  forget(prompt_id, *pending);
  return true;
}

void PermissionRelay::withdraw(const std::string& prompt_id) {
  const auto found = pending_.find(prompt_id);
  if (found == pending_.end()) return;
  const auto pending = found->second;
  pending_.erase(found);
  // The decision stays empty, which is how the waiter tells a withdrawal from an answer.
  pending->withdrawn = true;
  if (pending->wake) pending->wake();
  forget(prompt_id, *pending);
  tell_withdrawn(prompt_id);
}

void PermissionRelay::tell_withdrawn(const std::string& prompt_id) {
  // The one named frame: readers of unnamed frames only never see it.
  const http::Frame frame =
      http::make_frame("event: prompt_withdrawn\n" + http::sse_frame(core::Json{{"prompt_id", prompt_id}}));
  for (const auto& queue : subscribers_) queue->push(frame);
}

void PermissionRelay::forget(const std::string& prompt_id, const PendingDecision& pending) {
  // The id leaves order_ before the callback runs, because prompts_of_run looks up each listed id
  // in pending_ without checking that it is there.
  std::erase(order_, prompt_id);
  if (!pending.run_token.empty() && run_prompts_changed_) run_prompts_changed_(pending.run_token);
}

std::vector<std::string> PermissionRelay::prompts_of_run(std::string_view run_token) const {
  std::vector<std::string> ids;
  if (run_token.empty()) return ids;
  for (const auto& id : order_) {
    if (pending_.find(id)->second->run_token == run_token) ids.push_back(id);
  }
  return ids;
}

void PermissionRelay::settle_run_prompts(std::string_view run_token, const std::string& decision) {
  // Loops over a copied list, since answer removes ids from order_ as it goes.
  for (const auto& id : prompts_of_run(run_token)) {
    answer(id, decision);
    tell_withdrawn(id);
  }
}

boost::asio::awaitable<std::optional<std::string>> wait_for_decision(
    std::shared_ptr<PendingDecision> pending) {
  namespace asio = boost::asio;
  // A prompt settled before the wait began had no wake to call, so waiting for one would never
  // end.
  if (!pending->decision && !pending->withdrawn) {
    asio::experimental::channel<void(boost::system::error_code)> woken(
        co_await asio::this_coro::executor, 1);
    pending->wake = [&woken] { woken.try_send(boost::system::error_code{}); };
    // wake refers to the local channel; clearing it on every way out, exceptions included, keeps a
    // later answer from calling into a destroyed one.
    struct ClearWake {
      PendingDecision& pending;
      ~ClearWake() { pending.wake = nullptr; }
    } clear_wake{*pending};
    // The empty slot keeps the coroutine's cancellation from reaching this receive, so cancelling
    // the caller does not end the wait; answer or withdraw does, through wake.
    co_await woken.async_receive(
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  }
  co_return pending->decision;
}

}  // namespace orvik::operator_app
