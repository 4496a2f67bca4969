#pragma once
// What every project's latest run is doing, for the run list and its stream:
// each run started through the operator gets a random token (its agent turn
// carries it, and so do the permission prompts that turn raises), a kind, a
// state and its start and end times. A run counts while the run registry still
// holds it for its project. Used on the server's loop thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json_text.h"

namespace orvik::agent {
class TurnControl;
}
namespace orvik::http {
class EventQueue;
}

namespace orvik::operator_app {

class ActiveRun;
class PermissionRelay;
class RunRegistry;

enum class RunKind { stage, chat };
enum class RunEnd { finished, failed, cancelled };

// How a run ended, read from its terminal event: a turn_complete whose stop
// reason is the cancelled one, any other turn_complete, or a failure.
RunEnd run_end_of(const core::Json& terminal_event);

struct RunRecord {
  std::string slug;
  std::string stage_id;
  RunKind kind = RunKind::stage;
  std::string token;
  std::weak_ptr<ActiveRun> run;
  std::shared_ptr<agent::TurnControl> control;
  core::SystemTime started_at;
  std::optional<core::SystemTime> ended_at;
  std::optional<RunEnd> end;
  std::uint64_t sequence = 0;  // orders runs started within one clock tick
};

class RunStates {
 public:
  // A fresh token from the kernel's random source: it is the credential the
  // run's permission server asks with.
  static std::string make_token();
  // The turn control that puts the token in the agent's environment, for a
  // run about to start.
  static std::shared_ptr<agent::TurnControl> control_for(const std::string& token);

  // Records the project's new run (replacing its previous record) and tells
  // the streams.
  void started(RunRecord record, const PermissionRelay& relay);
  // Records the run's end; tells the streams while the run is still the one
  // registered for its project.
  void ended(const ActiveRun& run, RunEnd end, core::SystemTime at, const RunRegistry& registry,
             const PermissionRelay& relay);
  // A prompt of the run with this token arrived or went.
  void prompts_changed(std::string_view token, const RunRegistry& registry,
                       const PermissionRelay& relay);

  // The registered record of the project's run; none when the project has none.
  const RunRecord* find(std::string_view slug, const RunRegistry& registry) const;
  // Whether the token names a run started since start-up.
  bool knows_token(std::string_view token) const;
  // Whether the token names the latest run of its project and that run has
  // not ended: only then may its agent ask the translator.
  bool token_of_live_run(std::string_view token) const;

  // {"slug", "stage_id", "kind", "state", "started_at", "ended_at", "prompt_ids"}
  static core::Json to_json(const RunRecord& record, const PermissionRelay& relay);
  // Every registered run, newest first.
  core::Json list(const RunRegistry& registry, const PermissionRelay& relay) const;

  // A stream that starts with every registered run and then gets the run's
  // object whenever one changes.
  std::shared_ptr<http::EventQueue> subscribe(const RunRegistry& registry,
                                              const PermissionRelay& relay);
  void unsubscribe(const http::EventQueue* stream);

 private:
  bool is_registered(const RunRecord& record, const RunRegistry& registry) const;
  void publish(const RunRecord& record, const PermissionRelay& relay);
  std::vector<const RunRecord*> registered_newest_first(const RunRegistry& registry) const;

  std::map<std::string, RunRecord, std::less<>> records_;  // by slug
  std::uint64_t started_count_ = 0;
  std::vector<std::shared_ptr<http::EventQueue>> subscribers_;
};

}  // namespace orvik::operator_app
