/*
 * Keeps one record per project slug and pushes its JSON form to the subscribed queues when a run
 * starts, ends or has its prompts change. The records hold runs weakly, and the registry passed
 * into the calls decides whether a record still counts for lists, lookups and later updates. A
 * record is replaced by the project's next run and not erased when the registry drops its run. The
 * waiting state is not stored but worked out from the permission relay each time.
 */
#include "operator/run_states.h"

#include <algorithm>

#include "agent/orchestrator.h"
#include "agent/permission_relay.h"
#include "core/secret_hex.h"
#include "http/access_token.h"
#include "http/event_queue.h"
#include "operator/active_run.h"
#include "operator/permission_relay.h"
#include "operator/run_registry.h"

namespace orvik::operator_app {

namespace {

using core::Json;

const char* kind_name(RunKind kind) { return kind == RunKind::chat ? "chat" : "stage"; }

const char* end_name(RunEnd end) {
  switch (end) {
    case RunEnd::finished:
      return "finished";
    case RunEnd::failed:
      return "failed";
    case RunEnd::cancelled:
      return "cancelled";
  }
  return "failed";
}

// Whole seconds only: runs started within one second show the same time, though sorting uses the
// full value.
std::string iso_utc(core::SystemTime at) { return core::format_utc(at, "%Y-%m-%dT%H:%M:%SZ"); }

}  // namespace

RunEnd run_end_of(const Json& terminal_event) {
  if (!terminal_event.is_object() || terminal_event.value("type", "") != "turn_complete")
    return RunEnd::failed;
  const auto reason = terminal_event.find("stop_reason");
  // A missing or non-string stop_reason on a turn_complete counts as finished, not as failed.
  const bool cancelled = reason != terminal_event.end() && reason->is_string() &&
                         reason->get<std::string>() == agent::CANCELLED_STOP_REASON;
  return cancelled ? RunEnd::cancelled : RunEnd::finished;
}

std::string RunStates::make_token() {
  return core::secret_hex(16);
}

std::shared_ptr<agent::TurnControl> RunStates::control_for(const std::string& token) {
  return std::make_shared<agent::TurnControl>(
      std::vector<std::string>{std::string(agent::RUN_TOKEN_ENV_VAR) + "=" + token});
}

void RunStates::started(RunRecord record, const PermissionRelay& relay) {
  const std::string slug = record.slug;
  record.sequence = ++started_count_;
  // Published without asking the registry, unlike later changes, so this does not depend on the
  // run being registered already.
  auto& stored = records_[slug] = std::move(record);
  publish(stored, relay);
}

void RunStates::ended(const ActiveRun& run, RunEnd end, core::SystemTime at,
                      const RunRegistry& registry, const PermissionRelay& relay) {
  for (auto& [slug, record] : records_) {
    // Matched by the run's identity, not by slug: when a newer run has taken over the record, the
    // late end of the old one matches nothing and cannot mark the new one as ended.
    if (record.run.lock().get() != &run) continue;
    record.end = end;
    record.ended_at = at;
    // Its agent has gone: nothing is left to stop.
    record.control.reset();
    if (is_registered(record, registry)) publish(record, relay);
    return;
  }
}

void RunStates::prompts_changed(std::string_view token, const RunRegistry& registry,
                                const PermissionRelay& relay) {
  for (const auto& [slug, record] : records_) {
    if (record.token != token) continue;
    // The relay must already hold the change when this is called, because publishing reads the
    // prompt ids from it afresh.
    if (is_registered(record, registry)) publish(record, relay);
    return;
  }
}

const RunRecord* RunStates::find(std::string_view slug, const RunRegistry& registry) const {
  const auto found = records_.find(slug);
  if (found == records_.end() || !is_registered(found->second, registry)) return nullptr;
  // Points into the map, so the project's next started() overwrites what the caller is looking at.
  return &found->second;
}

bool RunStates::knows_token(std::string_view token) const {
  // An ended run's token still matches; one whose record was replaced by the project's next run no
  // longer does.
  return std::any_of(records_.begin(), records_.end(),
                     [&](const auto& entry) { return entry.second.token == token; });
}

bool RunStates::token_of_live_run(std::string_view token) const {
  bool live = false;
  // Every record is compared whole, so the time taken tells nothing.
  for (const auto& [slug, record] : records_) {
    // The comparison stands before the end check and the loop goes on after a match; changing
    // either would skip comparisons. The registry is not asked, so a dropped run counts until it
    // ends.
    if (http::tokens_equal(record.token, token) && !record.end) live = true;
  }
  return live;
}

Json RunStates::to_json(const RunRecord& record, const PermissionRelay& relay) {
  Json prompt_ids = Json::array();
  if (!record.end) {
    for (const auto& id : relay.prompts_of_run(record.token)) prompt_ids.push_back(id);
  }
  // Read before prompt_ids is moved into the object below. A run with no end and one prompt is
  // "waiting"; once it has ended, its prompts are left out.
  const char* state = record.end ? end_name(*record.end) : prompt_ids.empty() ? "running" : "waiting";
  Json object = Json::object();
  object["slug"] = record.slug;
  object["stage_id"] = record.stage_id;
  object["kind"] = kind_name(record.kind);
  object["state"] = state;
  object["started_at"] = iso_utc(record.started_at);
  object["ended_at"] = record.ended_at ? Json(iso_utc(*record.ended_at)) : Json(nullptr);
  object["prompt_ids"] = std::move(prompt_ids);
  return object;
}

Json RunStates::list(const RunRegistry& registry, const PermissionRelay& relay) const {
  Json runs = Json::array();
  for (const RunRecord* record : registered_newest_first(registry))
    runs.push_back(to_json(*record, relay));
  return runs;
}

std::shared_ptr<http::EventQueue> RunStates::subscribe(const RunRegistry& registry,
                                                       const PermissionRelay& relay) {
  auto queue = std::make_shared<http::EventQueue>();
  for (const RunRecord* record : registered_newest_first(registry))
    queue->push_event(to_json(*record, relay));
  // Nothing suspends between the snapshot and this line, so no change can fall between them.
  subscribers_.push_back(queue);
  return queue;
}

void RunStates::unsubscribe(const http::EventQueue* stream) {
  std::erase_if(subscribers_, [&](const auto& subscriber) { return subscriber.get() == stream; });
}

bool RunStates::is_registered(const RunRecord& record, const RunRegistry& registry) const {
  const auto run = record.run.lock();
  // The null test matters: an expired run would otherwise equal the registry's answer for a
  // project with no run.
  return run != nullptr && registry.find_run(record.slug) == run;
}

void RunStates::publish(const RunRecord& record, const PermissionRelay& relay) {
  if (subscribers_.empty()) return;
  const http::Frame frame = http::make_frame(http::sse_frame(to_json(record, relay)));
  for (const auto& queue : subscribers_) queue->push(frame);
}

std::vector<const RunRecord*> RunStates::registered_newest_first(const RunRegistry& registry) const {
  std::vector<const RunRecord*> records;
  for (const auto& [slug, record] : records_) {
    if (is_registered(record, registry)) records.push_back(&record);
  }
  std::stable_sort(records.begin(), records.end(), [](const RunRecord* a, const RunRecord* b) {
    // With equal start times the higher sequence comes first: run 5 before run 4.
    if (a->started_at != b->started_at) return a->started_at > b->started_at;
    return a->sequence > b->sequence;
  });
  return records;
}

}  // namespace orvik::operator_app
