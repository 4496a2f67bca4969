#include "operator/permission_relay.h"

#include <algorithm>
#include <string_view>

#include "core/random_id.h"
#include "http/event_queue.h"

namespace orvik::operator_app {

namespace {

std::string new_prompt_id() {
  std::string id = core::random_hex(32);
  id[12] = '4';
  // The variant bits: 10xx.
  static constexpr char kVariant[] = "89ab";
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
                                             const core::Json& reason) {
  if (pending_.size() >= MAX_PENDING_PROMPTS) {
    throw TooManyPromptsError("Too many permission prompts are waiting (" +
                              std::to_string(MAX_PENDING_PROMPTS) + "); answer one first");
  }
  Prompt prompt{new_prompt_id(), std::make_shared<PendingDecision>()};
  pending_[prompt.id] = prompt.decision;
  core::Json event = core::Json::object();
  event["prompt_id"] = prompt.id;
  event["tool"] = tool;
  event["tool_input"] = tool_input;
  event["reason"] = reason;
  for (const auto& queue : subscribers_) queue->push_event(event);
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
  return true;
}

void PermissionRelay::withdraw(const std::string& prompt_id) {
  const auto found = pending_.find(prompt_id);
  if (found == pending_.end()) return;
  const auto pending = found->second;
  pending_.erase(found);
  pending->withdrawn = true;
  if (pending->wake) pending->wake();
}

}  // namespace orvik::operator_app
