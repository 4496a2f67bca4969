/*
 * Serves the vault's git state and a project's conflict copies over HTTP, turning results of the
 * git and project layers into JSON. Timeline, status and sync handlers copy what they need out of
 * the request or config, then hand the blocking git work to a worker through in_vault_line and
 * resume with its result. Sync and status share the running mark in VaultWork: one sets it for as
 * long as it lasts, the other reads it to decide whether to queue. The router built at the end
 * binds paths and body schemas to the handlers, which rely on those schemas for required body
 * fields.
 */
#include "operator/vault_routes.h"

#include <optional>
#include <string>
#include <type_traits>

#include "core/errors.h"
#include "http/worker_pool.h"
#include "operator/project_access.h"
#include "operator/project_file_saves.h"
#include "operator/route_names.h"
#include "operator/vault_changes.h"
#include "operator/vault_history.h"
#include "operator/vault_sync.h"
#include "project/conflict_copies.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

Json entry_json(const TimelineEntry& entry) {
  return Json{{"commit", entry.commit},
              {"author", entry.author},
              {"time", entry.time},
              {"message", entry.message},
              {"files", entry.files}};
}

Json status_json(const VaultStatus& status) {
  // Both counts are 0 when the branch is level with its upstream and also when it has none, so a
  // reader must look at "upstream" to tell the two apart.
  return Json{{"repository", status.repository},
              {"branch", optional_text(status.branch)},
              {"upstream", optional_text(status.upstream)},
              {"ahead", status.ahead},
              {"behind", status.behind}};
}

Json copy_json(const project::ConflictCopy& copy) {
  return Json{{"name", copy.name},
              {"original", copy.original},
              {"tool", copy.tool},
              {"original_exists", copy.original_exists}};
}

// Git work on the vault waits its turn behind the commits queued before it,
// on a worker, so the loop keeps serving meanwhile.
template <class Job>
asio::awaitable<std::invoke_result_t<Job&>> in_vault_line(AppState& state, Job job) {
  VaultWork& work = state.vault_work();
  // The worker blocks in call() until the job has had its turn; an exception from the job comes
  // back through the same path and is rethrown here. Capturing `job` by reference works because it
  // is a parameter kept in this coroutine's frame, which outlives the await.
  co_return co_await http::run_blocking(state.workers(), [&work, &job] { return work.call(job); });
}

// ---------------------------------------------------------------------------
// Timeline

Answer timeline(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  // The lambda below holds references and runs on another thread while this coroutine is
  // suspended, so what it reads must be locals of the coroutine frame.
  const fs::path vault_root = project.config.vault_root;
  const std::string slug = project.slug;
  const auto entries = co_await in_vault_line(
      *state, [&vault_root, &slug] { return project_timeline(vault_root, slug); });
  Json list = Json::array();
  for (const auto& entry : entries) list.push_back(entry_json(entry));
  co_return Response::json(list);
}

Answer timeline_commit(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const fs::path vault_root = project.config.vault_root;
  const std::string slug = project.slug;
  const std::string commit = request.param("commit");
  const CommitChanges changes = co_await in_vault_line(
      *state, [&vault_root, &slug, &commit] { return project_commit(vault_root, slug, commit); });
  Json files = Json::array();
  for (const auto& file : changes.files) {
    files.push_back(Json{{"path", file.path},
                         {"status", file.status},
                         {"before", optional_text(file.before)},
                         {"after", optional_text(file.after)},
                         {"binary", file.binary},
                         {"too_large", file.too_large}});
  }
  Json answer = entry_json(changes.entry);
  // entry_json has already filled "files" from the timeline entry; the detailed list built above
  // takes its place under the same key.
  answer["files"] = std::move(files);
  co_return Response::json(answer);
}

// ---------------------------------------------------------------------------
// Status, sync and settings

Answer vault_status(std::shared_ptr<AppState> state) {
  // A copy, not a reference: the fields used after the await are those of the moment the request
  // came in, even if the settings change meanwhile.
  const auto config = require_config(*state);
  VaultWork& work = state->vault_work();
  const fs::path vault_root = config.vault_root;
  const auto read = [&vault_root] { return read_vault_status(vault_root); };
  // While a sync runs the line is busy for long: read-only git answers
  // beside it instead of waiting.
  VaultStatus status;
  if (work.sync_running()) {
    status = co_await http::run_blocking(state->workers(), read);
  } else {
    status = co_await in_vault_line(*state, read);
  }
  Json answer = status_json(status);
  // Read again after the await, because a sync may have started or ended meanwhile. A status read
  // beside a running sync can therefore come back with "syncing" false.
  answer["syncing"] = work.sync_running();
  answer["history"] = config.vault_history;
  answer["sync_after_approval"] = config.sync_after_approval;
  // take_failure empties the note, so one answer carries it and the next does not. It is taken
  // after the git read: if that read throws, the note stays for a later request.
  answer["notice"] = optional_text(work.take_failure());
  co_return Response::json(answer);
}

// Clears the running mark however the sync ends.
class SyncMark {
 public:
  // Set on construction, before the sync is queued, so a sync still waiting behind commits already
  // counts as running.
  explicit SyncMark(VaultWork& work) : work_(work) { work_.set_sync_running(true); }
  // Runs when the sync coroutine's frame is left, by an answer or by an exception; a mark left set
  // would make every later sync end in the conflict error.
  ~SyncMark() { work_.set_sync_running(false); }
  SyncMark(const SyncMark&) = delete;
  SyncMark& operator=(const SyncMark&) = delete;

 private:
  VaultWork& work_;
};

Answer sync(std::shared_ptr<AppState> state) {
  const auto config = require_config(*state);
  VaultWork& work = state->vault_work();
  // A second request is turned away instead of queued. There is no await between this check and
  // the mark, so two requests on the loop thread cannot both get past it.
  if (work.sync_running()) throw core::ConflictError("A sync of the vault is already running");
  const SyncMark mark(work);
  const fs::path vault_root = config.vault_root;
  const std::string name = config.display_name;
  const SyncReport report =
      co_await in_vault_line(*state, [&vault_root, &name] { return sync_vault(vault_root, name); });
  Json answer{{"result", to_string(report.result)}};
  // Only the two unsuccessful results need their own shape: a conflict answers 409 with the file
  // list, a failed git step 502. The other four share the default branch, for example {"result":
  // "pulled", "status": {...}}.
  switch (report.result) {
    case SyncResult::conflict:
      // This replaces the whole object, so a conflict body has "error" and no "result".
      answer = Json{{"error", "sync_conflict"},
                    {"detail", report.message},
                    {"conflicts", report.conflicts},
                    {"status", status_json(report.status)}};
      co_return Response::json(answer, 409);
    case SyncResult::failed:
      co_return Response::json(
          Json{{"detail", report.message}, {"status", status_json(report.status)}}, 502);
    default:
      answer["status"] = status_json(report.status);
      co_return Response::json(answer);
  }
}

Json settings_json(const setup::OnboardingConfig& config) {
  return Json{{"history", config.vault_history},
              {"sync_after_approval", config.sync_after_approval}};
}

Answer get_settings(std::shared_ptr<AppState> state) {
  co_return Response::json(settings_json(require_config(*state)));
}

// Keeps "not given" apart from false: {"history": false} yields false for "history" and nullopt
// for "sync_after_approval". A value that is not a boolean, such as null, also counts as not
// given.
std::optional<bool> flag(const Request& request, const char* name) {
  const auto value = request.json.find(name);
  if (value == request.json.end() || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

Answer put_settings(std::shared_ptr<AppState> state, const Request& request) {
  change_vault_settings(*state, flag(request, "history"), flag(request, "sync_after_approval"));
  co_return Response::empty();
}

// ---------------------------------------------------------------------------
// Conflict copies

Answer list_copies(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  Json list = Json::array();
  for (const auto& copy : project::find_conflict_copies(project.folder))
    list.push_back(copy_json(copy));
  co_return Response::json(list);
}

Answer compare_copy(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const auto comparison = project::compare_conflict_copy(project.folder, request.param("name"));
  // The answer starts from the same fields as a row of the list and adds both texts; either text
  // may be absent.
  Json answer = copy_json(comparison.copy);
  answer["copy_text"] = optional_text(comparison.copy_text);
  answer["original_text"] = optional_text(comparison.original_text);
  co_return Response::json(answer);
}

Answer resolve_copy(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  // The route's schema admits only "original" and "copy", so whatever is not "copy" here is
  // "original". A third choice added to the schema would silently fall into that branch.
  const auto keep = request.json["keep"].get<std::string>() == "copy"
                        ? project::KeepVersion::copy
                        : project::KeepVersion::original;
  // Read without a presence check: the schema's default of false covers a body that leaves the
  // field out.
  const bool remove_other = request.json["remove_other"].get<bool>();
  const auto resolution =
      resolve_copy_and_record(*state, project, request.param("name"), keep, remove_other);
  co_return Response::json(Json{{"original_replaced", resolution.original_replaced},
                                {"copy_removed", resolution.copy_removed}});
}

}  // namespace

// Each lambda owns a shared pointer to the state and passes a copy into the handler's coroutine,
// so the state lives until the answer is done. The request is passed by reference only and must
// itself outlive the handler's use of it.
http::Router vault_routes(std::shared_ptr<AppState> state) {
  http::Router routes;
  routes.get("/projects/{slug}/timeline",
             [state](Request& request) { return timeline(state, request); });
  routes.get("/projects/{slug}/timeline/{commit}",
             [state](Request& request) { return timeline_commit(state, request); });
  routes.get("/vault/status", [state](Request&) { return vault_status(state); });
  routes.post("/vault/sync", [state](Request&) { return sync(state); });
  routes.get("/vault/settings", [state](Request&) { return get_settings(state); });
  // Both fields are optional, so a client can send just the setting it wants to change.
  routes.put("/vault/settings",
             BodySchema()
                 .field("history", Field::boolean().optional())
                 .field("sync_after_approval", Field::boolean().optional()),
             [state](Request& request) { return put_settings(state, request); });
  routes.get("/projects/{slug}/conflict-copies",
             [state](Request& request) { return list_copies(state, request); });
  routes.get("/projects/{slug}/conflict-copies/{name}",
             [state](Request& request) { return compare_copy(state, request); });
  routes.post("/projects/{slug}/conflict-copies/{name}/resolve",
              BodySchema()
                  .field("keep", Field::string().one_of({"original", "copy"}))
                  .field("remove_other", Field::boolean().optional(false)),
              [state](Request& request) { return resolve_copy(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
