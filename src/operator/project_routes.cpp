#include "operator/project_routes.h"

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/dates.h"
#include "core/json_text.h"
#include "core/logging.h"
#include "core/quoting.h"
#include "http/worker_pool.h"
#include "operator/app.h"
#include "operator/kept_details.h"
#include "operator/legacy_migration_hook.h"
#include "operator/project_answers.h"
#include "operator/route_names.h"
#include "project/project_events.h"
#include "project/project_files.h"
#include "project/project_model.h"
#include "project/project_notes.h"
#include "project/project_workflow.h"
#include "workflow/parsed_workflows.h"
#include "workflow/workflow_resolver.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = core::get_logger("operator.projects");
  return instance;
}

// The stage as the front end sees it: no prompt, no capability pack.
Json stage_to_json(const workflow::Stage& stage) {
  Json json = workflow::to_json(stage);
  json.erase("prompt");
  json.erase("capability_pack_override");
  return json;
}

Json stages_to_json(const workflow::Workflow& workflow) {
  Json stages = Json::array();
  for (const auto& stage : workflow.stages) stages.push_back(stage_to_json(stage));
  return stages;
}

// ---------------------------------------------------------------------------
// Bodies

std::optional<std::string> refuse_leading_dot(const Json& value) {
  const auto& slug = value.get_ref<const std::string&>();
  if (!slug.empty() && slug.front() == '.') return "slug must not start with '.'";
  return std::nullopt;
}

std::optional<std::string> refuse_unusable_ref(const Json& value) {
  const auto& ref = value.get_ref<const std::string&>();
  try {
    if (workflow::parse_ref(ref).kind != workflow::RefKind::legacy) return std::nullopt;
  } catch (const workflow::WorkflowRefError& error) {
    return std::string(error.what());
  }
  return "Legacy workflow_ref " + core::quote_value(ref) +
         " not allowed for new projects; use '<id>@vN' or '<id>@draft'";
}

BodySchema new_project_body() {
  return BodySchema()
      .field("slug", Field::string()
                         .min_length(1)
                         .max_length(120)
                         .pattern(std::string(project::SAFE_SLUG_PATTERN))
                         .check(refuse_leading_dot))
      .field("client", Field::string().min_length(1).max_length(200))
      .field("workflow_ref",
             Field::string().optional().nullable().min_length(1).max_length(200).check(
                 refuse_unusable_ref));
}

BodySchema file_write_body() {
  return BodySchema().field("content", Field::string());
}

BodySchema notes_append_body() {
  return BodySchema().field("block", Field::string().min_length(1));
}

// ---------------------------------------------------------------------------
// Listing

// Each workflow's stage list as JSON text, written once per request: a
// thousand projects pinned to one version share it. Holding the workflows
// keeps their keys unique.
class ListedStages {
 public:
  const std::string& of(const std::shared_ptr<const workflow::Workflow>& workflow) {
    auto found = stages_.find(workflow);
    if (found == stages_.end()) {
      found = stages_.emplace(workflow, core::dump_json_line(stages_to_json(*workflow))).first;
    }
    return found->second;
  }

 private:
  std::map<std::shared_ptr<const workflow::Workflow>, std::string> stages_;
};

// One broken project never fails the list: its stages are null. No migration
// runs here.
std::string_view listed_stages(const project::ProjectMeta& project, const fs::path& folder,
                               workflow::WorkflowCache& workflows, ListedStages& listed) {
  try {
    return listed.of(workflow::load_pinned_workflow(folder, project.workflow_ref, workflows));
  } catch (const workflow::WorkflowRefError& error) {
    logger()->debug("Skipping stages for {}: {}", project.slug, error.what());
  } catch (const std::exception& error) {
    logger()->warn("Skipping unreadable workflow for {}: {}", project.slug, error.what());
  }
  return "null";
}

// The one-line JSON of the array of projects, each with "stages" last,
// written as text so that the shared stage lists are not copied into every
// project's tree.
Response listing_answer(const fs::path& vault_root) {
  const fs::path projects_root = vault_root / project::PROJECTS_DIRNAME;
  // Lives for this request only; what it keeps between requests is checked
  // against the files, so hand edits show on the next one.
  workflow::WorkflowCache workflows(vault_root);
  const workflow::ParsedWorkflows::InUse parsed(workflow::parsed_workflows());
  ListedStages listed;
  // Each project's members and its shared stage text first, then the answer
  // written once at its final size: growing a string of megabytes copies it
  // over and over and touches twice the memory.
  struct Item {
    std::string members;  // its JSON without the closing brace
    std::string_view stages;
  };
  const std::vector<project::ProjectMeta> projects = project::list_projects(vault_root);
  std::vector<Item> items;
  items.reserve(projects.size());
  std::size_t size = 2;
  for (const auto& meta : projects) {
    std::string members;
    append_project_members(members, meta);  // "stages" goes before its closing brace
    const std::string_view stages = listed_stages(meta, projects_root / meta.slug, workflows, listed);
    size += members.size() + stages.size() + 16;
    items.push_back({std::move(members), stages});
  }
  std::string body;
  body.reserve(size);
  body += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) body += ", ";
    body += items[i].members;
    body += ", \"stages\": ";
    body += items[i].stages;
    body += '}';
  }
  body += ']';
  logger()->debug("Projects listed ({})", items.size());
  return Response::text(std::move(body), "application/json");
}

// The reads below touch the disk file by file (thousands for a large vault)
// and only read: they run on a worker, so the loop goes on serving other
// clients and streams. Nothing of the shared state is touched there.
Answer list_projects(std::shared_ptr<AppState> state) {
  const fs::path vault_root = require_config(*state).vault_root;
  co_return co_await http::run_blocking(state->workers(), [&vault_root] { return listing_answer(vault_root); });
}

// ---------------------------------------------------------------------------
// One project

// The rail's stages as JSON text, written once per workflow object: a
// workflow kept between requests is the same object every time. Entries
// hold their workflow weakly, so a one-off workflow (one with an overlay)
// is not kept alive, and an address reused by another is noticed.
class RailStageTexts {
 public:
  using Texts = std::vector<std::string>;

  std::shared_ptr<const Texts> of(const std::shared_ptr<const workflow::Workflow>& workflow) {
    const std::lock_guard lock(mutex_);
    auto found = texts_.find(workflow.get());
    if (found != texts_.end() && found->second.first.lock() == workflow) return found->second.second;
    auto texts = std::make_shared<Texts>();
    texts->reserve(workflow->stages.size());
    for (const auto& stage : workflow->stages) texts->push_back(core::dump_json_line(stage_to_json(stage)));
    if (texts_.size() >= 64) std::erase_if(texts_, [](const auto& entry) { return entry.second.first.expired(); });
    texts_[workflow.get()] = {workflow, texts};
    return texts;
  }

 private:
  std::mutex mutex_;
  std::map<const workflow::Workflow*, std::pair<std::weak_ptr<const workflow::Workflow>, std::shared_ptr<const Texts>>>
      texts_;
};

RailStageTexts& rail_stage_texts() {
  static RailStageTexts texts;
  return texts;
}

// The one-line JSON of the project with its rail, current stage and
// workflow name after its own members, written as text around the stages'
// kept texts.
std::string detail_body(const project::ProjectIndex& index, workflow::WorkflowCache& workflows) {
  const project::ProjectMeta meta = project::parse_project(index);
  const workflow::ParsedWorkflows::InUse parsed(workflow::parsed_workflows());
  const auto workflow = project::load_for_project(index, workflows);
  const auto stages = rail_stage_texts().of(workflow);
  // As compute_stage_statuses: done before the current stage, pending after;
  // a phase that names no stage ("closed") leaves every stage done.
  std::size_t current = workflow->stages.size();
  for (std::size_t i = 0; i < workflow->stages.size(); ++i) {
    if (workflow->stages[i].id == meta.phase) {
      current = i;
      break;
    }
  }
  std::string body;
  body.reserve(4096);
  append_project_members(body, meta);  // the detail's members follow
  body += ", \"workflow_stages\": [";
  for (std::size_t i = 0; i < stages->size(); ++i) {
    if (i > 0) body += ", ";
    body += "{\"stage\": ";
    body += (*stages)[i];
    body += i < current ? ", \"state\": \"done\"}" : i == current ? ", \"state\": \"current\"}" : ", \"state\": \"pending\"}";
  }
  body += "], \"current_stage_id\": ";
  core::append_json_string(body, meta.phase);
  body += ", \"workflow_name\": ";
  core::append_json_string(body, workflow->name);
  body += '}';
  return body;
}

Response detail_answer(const ProjectContext& project) {
  workflow::WorkflowCache workflows(project.config.vault_root);
  return Response::text(detail_body(project::read_index(project.folder), workflows), "application/json");
}

// As legacy_ref_of decides, for an index already read.
bool uses_legacy_ref(const project::ProjectIndex& index) {
  const auto ref = project::workflow_ref_of(index);
  if (!ref) return false;
  try {
    return workflow::parse_ref(*ref).kind == workflow::RefKind::legacy;
  } catch (const workflow::WorkflowRefError&) {
    return false;
  }
}

// The answer from one read of the index, kept for the next request; nothing
// for a project that still uses a legacy reference, which must be migrated
// first.
std::optional<Response> detail_unless_legacy(const ProjectContext& project) {
  const fs::path& vault_root = project.config.vault_root;
  const KeptDetails::Look look = kept_details().look(project.folder);
  const auto index = project::read_index(project.folder);
  if (uses_legacy_ref(index)) return std::nullopt;
  workflow::WorkflowCache workflows(vault_root);
  std::string body = detail_body(index, workflows);
  if (const auto ref = project::workflow_ref_of(index)) {
    // The pinned workflow as loaded for the body (the cache hands out the
    // same object again), before any overlay.
    auto pinned = workflows.load_ref(*ref);
    kept_details().keep(project.folder, look, vault_root, *ref, std::move(pinned), body);
  }
  return Response::text(std::move(body), "application/json");
}

Answer open_project(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  // Unchanged since it was last written: a few stat calls, no reading, so
  // it is answered here rather than through a worker.
  if (auto kept = kept_details().fresh(project.folder, project.config.vault_root, workflow::parsed_workflows())) {
    co_return Response::text(std::move(*kept), "application/json");
  }
  std::optional<Response> answer =
      co_await http::run_blocking(state->workers(), [&project] { return detail_unless_legacy(project); });
  if (answer) co_return std::move(*answer);
  // A migration writes, under the project's lock: on the loop, before the
  // index is read again.
  co_await migrate_if_legacy(*state, project.folder);
  co_return co_await http::run_blocking(state->workers(), [&project] { return detail_answer(project); });
}

Answer create_project(std::shared_ptr<AppState> state, const Request& request) {
  const auto& config = require_config(*state);
  const Json& given_ref = request.json["workflow_ref"];
  const std::optional<std::string> ref = given_ref.is_string()
                                             ? std::optional(given_ref.get<std::string>())
                                             : default_workflow_ref(*state);
  if (!ref) {
    throw HttpError(
        409,
        "No workflow available: configure a playbook or author a builder workflow before "
        "creating a project.");
  }
  const workflow::Workflow workflow = workflow::load_ref(*ref, config.vault_root);
  // Without a first stage there is no initial phase; nothing is written.
  if (workflow.stages.empty())
    throw std::runtime_error("Workflow " + core::quote_value(*ref) + " has no stages");
  const auto meta = project::create_project(
      config.vault_root, request.json["slug"].get<std::string>(),
      request.json["client"].get<std::string>(), workflow.stages.front().id, ref);
  co_return Response::json(project_to_json(meta), 201);
}

Answer delete_project(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  // The lock is keyed by the real path, which is gone once the folder moves.
  const fs::path real_folder = fs::weakly_canonical(project.folder);
  // A run that ended after the move would write its transcript beside the
  // tombstone, leaving a folder that blocks the slug.
  if (state->runs().run_in_flight(project.slug)) {
    throw HttpError(
        409, "Project " + core::quote_value(project.slug) +
                 " has a stage run in progress; wait for it to finish before deleting the project");
  }
  project::delete_project(project.folder);
  state->runs().forget_project(project.slug);
  state->drop_project_lock(real_folder);
  co_return Response::empty(204);
}

// ---------------------------------------------------------------------------
// Files, event log and notes

Answer list_files(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  Json entries = Json::array();
  for (const auto& file : project::list_project_files(folder)) {
    entries.push_back(Json{{"name", file.name}, {"size", file.size}, {"modified", file.modified}});
  }
  co_return Response::json(entries);
}

// Larger files go out in pieces straight from the disk.
constexpr std::uint64_t FILE_READ_WHOLE_UP_TO = 1024 * 1024;

Response file_answer(const fs::path& folder, std::string_view name) {
  auto opened = project::open_project_file_text(folder, name, FILE_READ_WHOLE_UP_TO);
  constexpr std::string_view media_type = "text/markdown; charset=utf-8";
  Response response = opened.file ? Response::from_file(std::move(opened.file), std::string(media_type))
                                  : Response::text(std::move(opened.text), std::string(media_type));
  // Vault text is anyone's: opened directly, it must not run as a page of
  // this origin nor be sniffed into one.
  response.headers.set("X-Content-Type-Options", "nosniff");
  response.headers.set("Content-Security-Policy", "sandbox; default-src 'none'");
  return response;
}

Answer read_file(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  const std::string& name = request.param("name");
  // The whole file is read (or checked for UTF-8) before the answer: off the loop.
  co_return co_await http::run_blocking(state->workers(), [&folder, &name] { return file_answer(folder, name); });
}

Answer write_file(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  project::write_project_file(folder, request.param("name"),
                              request.json["content"].get_ref<const std::string&>());
  co_return Response::empty(204);
}

Answer list_events(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  Json rows = Json::array();
  for (const auto& row : project::read_events(folder))
    rows.push_back(Json{{"stamp", row.stamp}, {"summary", row.summary}});
  co_return Response::json(rows);
}

Answer append_notes(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  project::append_note(folder, request.json["block"].get_ref<const std::string&>());
  co_return Response::empty(204);
}

}  // namespace

http::Router project_routes(std::shared_ptr<AppState> state) {
  http::Router routes;
  routes.get("/projects", [state](Request&) { return list_projects(state); });
  routes.post("/projects", new_project_body(),
              [state](Request& request) { return create_project(state, request); });
  routes.get("/projects/{slug}",
             [state](Request& request) { return open_project(state, request); });
  routes.del("/projects/{slug}",
             [state](Request& request) { return delete_project(state, request); });
  routes.get("/projects/{slug}/files",
             [state](Request& request) { return list_files(state, request); });
  routes.get("/projects/{slug}/files/{name}",
             [state](Request& request) { return read_file(state, request); });
  routes.put("/projects/{slug}/files/{name}", file_write_body(),
             [state](Request& request) { return write_file(state, request); });
  routes.get("/projects/{slug}/events",
             [state](Request& request) { return list_events(state, request); });
  routes.post("/projects/{slug}/notes/append", notes_append_body(),
              [state](Request& request) { return append_notes(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
