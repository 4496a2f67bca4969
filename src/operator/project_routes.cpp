#include "operator/project_routes.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/logging.h"
#include "core/quoting.h"
#include "core/unicode_text.h"
#include "core/utf8.h"
#include "operator/app.h"
#include "operator/route_names.h"
#include "project/project_workflow.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_resolver.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = core::get_logger("operator.projects");
  return instance;
}

constexpr std::string_view EVENT_LINE_PREFIX = "- **";
constexpr std::string_view EVENT_SEPARATOR = " \xc2\xb7 ";  // " · "

Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// A name the listing would show: no hidden or bookkeeping entry.
bool is_listed_name(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  return std::find(EXCLUDED_PROJECT_FILES.begin(), EXCLUDED_PROJECT_FILES.end(), name) ==
         EXCLUDED_PROJECT_FILES.end();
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
                         .pattern("^[A-Za-z0-9._-]+$")
                         .check(refuse_leading_dot))
      .field("client", Field::string().min_length(1).max_length(200))
      .field("workflow_ref", Field::string()
                                 .optional()
                                 .nullable()
                                 .min_length(1)
                                 .max_length(200)
                                 .check(refuse_unusable_ref));
}

BodySchema file_write_body() {
  return BodySchema().field("content", Field::string());
}

BodySchema notes_append_body() {
  return BodySchema().field("block", Field::string().min_length(1));
}

// ---------------------------------------------------------------------------
// Listing

// The workflows a listing has loaded, by reference, so that a thousand
// projects pinned to one version read it once and share its stage list.
// Failures are kept too. Lives for one request only: hand edits must show on
// the next one.
class WorkflowsOfRequest {
 public:
  explicit WorkflowsOfRequest(fs::path vault_root) : vault_root_(std::move(vault_root)) {}

  const workflow::Workflow& load(const std::string& ref) { return entry(ref).workflow; }

  // The stage list of the workflow as listed, built once.
  const Json& stages_json(const std::string& ref) {
    Loaded& loaded = entry(ref);
    if (loaded.stages.is_null()) loaded.stages = stages_to_json(loaded.workflow);
    return loaded.stages;
  }

  static Json stages_to_json(const workflow::Workflow& workflow) {
    Json stages = Json::array();
    for (const auto& stage : workflow.stages) stages.push_back(stage_to_json(stage));
    return stages;
  }

 private:
  struct Loaded {
    workflow::Workflow workflow;
    Json stages;  // null until asked for
    std::exception_ptr failure;
  };

  Loaded& entry(const std::string& ref) {
    auto found = loaded_.find(ref);
    if (found == loaded_.end()) found = loaded_.emplace(ref, load_once(ref)).first;
    if (found->second.failure) std::rethrow_exception(found->second.failure);
    return found->second;
  }

  Loaded load_once(const std::string& ref) const {
    try {
      return Loaded{workflow::load_ref(ref, vault_root_), nullptr, nullptr};
    } catch (...) {
      return Loaded{{}, nullptr, std::current_exception()};
    }
  }

  fs::path vault_root_;
  std::map<std::string, Loaded> loaded_;
};

// The stages load_for_project would give, as listed: the pinned workflow's
// shared list, or, under a project's own overlay, a list of its own.
Json listed_workflow_stages(const project::ProjectMeta& project, const fs::path& folder,
                            WorkflowsOfRequest& workflows) {
  if (!project.workflow_ref || project.workflow_ref->empty()) {
    throw workflow::WorkflowRefError(project.slug + " has no workflow_ref");
  }
  const std::string& ref = *project.workflow_ref;
  const workflow::ParsedRef parsed = workflow::parse_ref(ref);
  if (parsed.kind == workflow::RefKind::legacy) {
    throw workflow::WorkflowRefError(project.slug + " still uses legacy ref " + core::quote_value(ref) +
                                     " \xe2\x80\x94 run migrate_legacy_project first.");
  }
  const workflow::Workflow& pinned = workflows.load(ref);
  const std::string version = parsed.kind == workflow::RefKind::version ? *parsed.version : "draft";
  const auto overrides = workflow::load_overrides(folder, version);
  if (!overrides) return workflows.stages_json(ref);
  return WorkflowsOfRequest::stages_to_json(workflow::apply(pinned, *overrides));
}

// One broken project never fails the list: its stages are null.
Json listed_stages(const project::ProjectMeta& project, const fs::path& folder, WorkflowsOfRequest& workflows) {
  try {
    return listed_workflow_stages(project, folder, workflows);
  } catch (const workflow::WorkflowRefError& error) {
    logger()->debug("Skipping stages for {}: {}", project.slug, error.what());
  } catch (const std::exception& error) {
    logger()->warn("Skipping unreadable workflow for {}: {}", project.slug, error.what());
  }
  return nullptr;
}

Answer list_projects(std::shared_ptr<AppState> state) {
  const auto& config = require_config(*state);
  const fs::path projects_root = config.vault_root / project::PROJECTS_DIRNAME;
  WorkflowsOfRequest workflows(config.vault_root);
  Json items = Json::array();
  for (const auto& meta : project::list_projects(config.vault_root)) {
    Json item = project_to_json(meta);
    item["stages"] = listed_stages(meta, projects_root / meta.slug, workflows);
    items.push_back(std::move(item));
  }
  co_return Response::json(items);
}

// ---------------------------------------------------------------------------
// One project

Answer open_project(std::shared_ptr<AppState> state, const Request& request) {
  const auto& config = require_config(*state);
  const std::string& slug = request.param("slug");
  const fs::path folder = project_dir(*state, slug);
  // Legacy projects are migrated here, before the index is read, once
  // migration exists.
  const project::ProjectMeta meta = project::read_project(folder);
  workflow::Workflow workflow;
  try {
    workflow = workflow::load_for_project(folder, config.vault_root);
  } catch (const workflow::WorkflowRefError& error) {
    throw HttpError(409, "Could not load workflow for project " + core::quote_value(slug) + ": " + error.what());
  }
  Json rail = Json::array();
  for (const auto& status : project::compute_stage_statuses(workflow.stages, meta.phase)) {
    rail.push_back(Json{{"stage", stage_to_json(status.stage)}, {"state", status.state}});
  }
  Json detail = project_to_json(meta);
  detail["workflow_stages"] = std::move(rail);
  detail["current_stage_id"] = meta.phase;
  detail["workflow_name"] = workflow.name;
  co_return Response::json(detail);
}

// The reference a new project gets when the body names none; legacy
// migration supplies one from the installed playbook once it exists.
std::optional<std::string> default_workflow_ref(const AppState&) { return std::nullopt; }

Answer create_project(std::shared_ptr<AppState> state, const Request& request) {
  const auto& config = require_config(*state);
  const std::string slug = request.json["slug"].get<std::string>();
  const std::string client = request.json["client"].get<std::string>();
  const Json& given_ref = request.json["workflow_ref"];
  const std::optional<std::string> ref =
      given_ref.is_string() ? std::optional(given_ref.get<std::string>()) : default_workflow_ref(*state);
  if (!ref) {
    throw HttpError(409,
                    "No workflow available: configure a playbook or author a builder workflow before "
                    "creating a project.");
  }
  workflow::Workflow workflow;
  try {
    workflow = workflow::load_ref(*ref, config.vault_root);
  } catch (const workflow::WorkflowRefError& error) {
    throw HttpError(400, error.what());
  }
  // Without a first stage there is no initial phase; nothing is written.
  if (workflow.stages.empty()) throw std::runtime_error("Workflow " + core::quote_value(*ref) + " has no stages");
  try {
    const auto meta = project::create_project(config.vault_root, slug, client, workflow.stages.front().id, ref);
    co_return Response::json(project_to_json(meta), 201);
  } catch (const core::AlreadyExistsError&) {
    throw HttpError(409, "Slug " + core::quote_value(slug) + " already in use");
  }
}

Answer delete_project(std::shared_ptr<AppState> state, const Request& request) {
  const std::string& slug = request.param("slug");
  const fs::path folder = project_dir(*state, slug);
  // The lock is keyed by the real path, which is gone once the folder moves.
  const fs::path real_folder = fs::weakly_canonical(folder);
  // A run that ended after the move would write its transcript beside the
  // tombstone, leaving a folder that blocks the slug.
  if (state->run_in_flight(slug)) {
    throw HttpError(409, "Project " + core::quote_value(slug) +
                             " has a stage run in progress; wait for it to finish before deleting the project");
  }
  project::delete_project(folder);
  state->forget_project(slug);
  state->drop_project_lock(real_folder);
  co_return Response::empty(204);
}

// ---------------------------------------------------------------------------
// Files

// Size and modification time as the file system reports them, links followed.
Json file_entry(const std::string& name, const struct stat& info) {
  const double modified =
      static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  return Json{{"name", name}, {"size", static_cast<std::int64_t>(info.st_size)}, {"modified", modified}};
}

Answer list_files(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  const fs::path real_folder = fs::canonical(folder);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (is_listed_name(name)) names.push_back(std::move(name));
  }
  // Byte order of UTF-8 is code-point order.
  std::sort(names.begin(), names.end());
  Json entries = Json::array();
  for (const auto& name : names) {
    const fs::path path = folder / name;
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    // A link out of the folder is not the project's file and cannot be read here.
    if (error || !lies_inside(target, real_folder)) continue;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    entries.push_back(file_entry(name, info));
  }
  co_return Response::json(entries);
}

Answer read_file(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  const std::string& name = request.param("name");
  const fs::path path = safe_child(folder, name);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) throw HttpError(404, "File " + core::quote_value(name) + " not found");
  std::string text = core::read_file_bytes(path);
  if (!core::is_valid_utf8(text)) {
    throw HttpError(415, "File " + core::quote_value(name) + " is not UTF-8 text and cannot be previewed");
  }
  co_return Response::text(std::move(text), "text/markdown; charset=utf-8");
}

Answer write_file(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  const fs::path path = safe_child(folder, request.param("name"));
  core::atomic_write_text(path, request.json["content"].get_ref<const std::string&>());
  co_return Response::empty(204);
}

// ---------------------------------------------------------------------------
// Event log and notes

// "- **<stamp>** · <from> → <to> · <approver> · <summary>": the stamp, and
// everything after the first separator.
Json event_row(std::string_view line) {
  const std::size_t stamp_start = line.find("**") + 2;
  const std::size_t stamp_end = line.find("**", stamp_start);
  const std::string_view stamp = line.substr(stamp_start, stamp_end == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : stamp_end - stamp_start);
  const std::size_t separator = line.find(EVENT_SEPARATOR);
  const std::string_view summary =
      separator == std::string_view::npos ? std::string_view() : line.substr(separator + EVENT_SEPARATOR.size());
  return Json{{"stamp", std::string(stamp)}, {"summary", std::string(summary)}};
}

Answer list_events(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  const fs::path path = safe_child(folder, project::EVENTS_FILENAME);
  Json rows = Json::array();
  std::error_code error;
  if (!fs::is_regular_file(path, error)) co_return Response::json(rows);
  const std::string text = core::read_text_file(path);
  std::vector<Json> kept;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(EVENT_LINE_PREFIX)) kept.push_back(event_row(line));
    start = end + 1;
  }
  // Newest first.
  for (auto row = kept.rbegin(); row != kept.rend(); ++row) rows.push_back(std::move(*row));
  co_return Response::json(rows);
}

Answer append_notes(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  const fs::path path = safe_child(folder, NOTES_FILENAME);
  std::error_code error;
  // Blocks stay two empty lines apart.
  const std::string_view prefix = fs::is_regular_file(path, error) ? "\n\n" : "";
  // A pasted block ending in a no-break space is trimmed like any other.
  const std::string_view block =
      core::trim_trailing_white_space(request.json["block"].get_ref<const std::string&>());
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << prefix << block << '\n';
  out.close();
  if (!out) throw std::runtime_error("cannot append to " + path.string());
  co_return Response::empty(204);
}

}  // namespace

Json project_to_json(const project::ProjectMeta& project) {
  Json stage_inputs = Json::object();
  for (const auto& [stage_id, values] : project.stage_inputs) {
    Json inputs = Json::object();
    for (const auto& [key, value] : values) inputs[key] = value;
    stage_inputs[stage_id] = std::move(inputs);
  }
  return Json{{"slug", project.slug},
              {"client", project.client},
              {"phase", project.phase},
              {"phase_entered", core::format_date(project.phase_entered)},
              {"open_gaps", project.open_gaps},
              {"open_cycles", project.open_cycles},
              {"last_event", optional_text(project.last_event)},
              {"spec_link", optional_text(project.spec_link)},
              {"bit_us_tags", project.bit_us_tags},
              {"workflow_ref", optional_text(project.workflow_ref)},
              {"stage_inputs", std::move(stage_inputs)}};
}

Json stage_to_json(const workflow::Stage& stage) {
  Json json = workflow::to_json(stage);
  json.erase("prompt");
  json.erase("capability_pack_override");
  return json;
}

fs::path safe_child(const fs::path& project_dir, std::string_view name) {
  const bool plain_name = !name.empty() && name != "." && name != ".." &&
                          name.find_first_of("/\\") == std::string_view::npos;
  if (!plain_name) throw HttpError(400, "Invalid filename");
  const fs::path child = project_dir / name;
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(child, error))) return child;
  // A link counts only when it ends inside the project; a dangling one could
  // be created anywhere by a write.
  const fs::path target = fs::canonical(child, error);
  if (error || !lies_inside(target, fs::weakly_canonical(project_dir))) throw HttpError(400, "Invalid filename");
  return child;
}

http::Router project_routes(std::shared_ptr<AppState> state) {
  http::Router routes;
  routes.get("/projects", [state](Request&) { return list_projects(state); });
  routes.post("/projects", new_project_body(), [state](Request& request) { return create_project(state, request); });
  routes.get("/projects/{slug}", [state](Request& request) { return open_project(state, request); });
  routes.del("/projects/{slug}", [state](Request& request) { return delete_project(state, request); });
  routes.get("/projects/{slug}/files", [state](Request& request) { return list_files(state, request); });
  routes.get("/projects/{slug}/files/{name}", [state](Request& request) { return read_file(state, request); });
  routes.put("/projects/{slug}/files/{name}", file_write_body(),
             [state](Request& request) { return write_file(state, request); });
  routes.get("/projects/{slug}/events", [state](Request& request) { return list_events(state, request); });
  routes.post("/projects/{slug}/notes/append", notes_append_body(),
              [state](Request& request) { return append_notes(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
