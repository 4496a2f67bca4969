/*
 * Turns a playbook into a workflow folder under "workflows" in the vault. The record is built in
 * full first, with its id taken from the playbook's name and its prompts resolved against the
 * knowledge repository. It is then written under a staging name and renamed into place, so a
 * failure before the rename leaves nothing at the target.
 */
#include "workflow/playbook_ingest.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/logging.h"
#include "core/random_id.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_versioning.h"

namespace fs = std::filesystem;

namespace orvik::workflow {

namespace {

auto logger() { return core::get_logger("playbook_ingest"); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

WorkflowExistsError workflow_exists(const fs::path& folder) {
  return WorkflowExistsError(folder, "Workflow already exists: " + folder.string());
}

// Removes a half-written folder that never became visible.
void discard(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace

std::string detail::_slugify_for_filename(std::string_view text) {
  std::string slug;
  bool pending_dash = false;
  for (const char raw : text) {
    // A run of other characters becomes one dash, held back until the next kept character; dashes
    // in the text stay. "Hello, World!" gives "hello-world-", and the trim at the end drops the
    // last dash.
    const char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
    if ((c >= 'a' && c <= 'z') || is_digit(c) || c == '-') {
      if (pending_dash) slug += '-';
      pending_dash = false;
      slug += c;
    } else {
      pending_dash = true;
    }
  }
  if (pending_dash) slug += '-';
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

std::string detail::_playbook_to_workflow_id(std::string_view playbook_name) {
  if (playbook_name.starts_with(PLAYBOOK_PREFIX)) playbook_name.remove_prefix(PLAYBOOK_PREFIX.size());
  const std::string slug = detail::_slugify_for_filename(playbook_name);
  if (slug.empty()) return "playbook";
  // Workflow ids start with a letter, so a slug such as "2-step" gets the prefix put in front.
  if (is_digit(slug.front())) return std::string(PLAYBOOK_PREFIX) + slug;
  return slug;
}

Workflow resolve_to_workflow(const Playbook& playbook, const fs::path& knowledge_repo) {
  Workflow workflow;
  workflow.id = detail::_playbook_to_workflow_id(playbook.name);
  workflow.name = playbook.name;
  workflow.description = playbook.description;
  workflow.schema_version = SCHEMA_VERSION;
  workflow.capability_pack = CapabilityPack::documents;
  const core::DateTime now = core::utc_date_time();
  workflow.created = now;
  workflow.updated = now;
  for (const auto& declared : playbook.stages) {
    Stage stage;
    stage.name = declared.title;
    stage.prompt = resolve_prompt(declared.prompt_ref, knowledge_repo);
    if (!declared.input.empty()) stage.artifact_inputs = {declared.input};
    if (!declared.output.empty()) stage.artifact_outputs = {declared.output};
    stage.gate = declared.is_gate;
    workflow.stages.push_back(std::move(stage));
  }
  // The names are worked out from the whole stage list, so ids can only be set after the loop; a
  // file x.md gives "stg::x".
  const auto names = detail::_stage_filenames(workflow.stages);
  for (std::size_t i = 0; i < names.size(); ++i) {
    workflow.stages[i].id = "stg::" + fs::path(names[i]).stem().string();
  }
  return workflow;
}

fs::path ingest_playbook(const Playbook& playbook, const fs::path& vault_root, const fs::path& knowledge_repo,
                         PublishOnIngest publish_v1) {
  const Workflow workflow = resolve_to_workflow(playbook, knowledge_repo);
  const fs::path workflows = vault_root / "workflows";
  const fs::path target = workflows / workflow.id;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at the target counts as taken too.
  if (fs::exists(fs::symlink_status(target, ec))) throw workflow_exists(target);

  // Hidden from listings until renamed into place.
  const fs::path staging = workflows / (".ingest-" + workflow.id + "-" + core::random_hex(8));
  try {
    fs::create_directories(workflows);
    write_workflow_folder(staging, workflow);
    // Another ingest may have created the target since the check above; this step refuses to
    // replace it.
    if (!core::rename_no_replace(staging, target)) throw workflow_exists(target);
  } catch (...) {
    discard(staging);
    throw;
  }
  logger()->info("Ingested playbook {} as workflow {}", playbook.name, workflow.id);
  // Outside the try block, so an exception here leaves the ingested workflow in place.
  if (publish_v1 == PublishOnIngest::yes) publish(target);
  return target;
}

}  // namespace orvik::workflow
