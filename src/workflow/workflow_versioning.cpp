/*
 * Keeps numbered copies of a workflow's draft beside it and guards their removal. Publishing
 * compares the draft with the highest version and copies it only when they differ; overwriting
 * replaces one copy, and deleting removes one copy or the whole workflow. The version folders on
 * disk are the record of what exists: they are listed afresh for each operation, and the draft's
 * `latest_version` key follows from them after a publish or a delete. Operations that could take a
 * version away from a project ask the caller's pin lookup first. No lock is taken here, so publish
 * depends on a rename that refuses an existing target.
 */
#include "workflow/workflow_versioning.h"

#include <algorithm>
#include <charconv>

#include "core/files.h"
#include "core/front_matter.h"
#include "core/logging.h"
#include "core/quoting.h"
#include "core/random_id.h"
#include "workflow/workflow_io.h"

namespace fs = std::filesystem;

namespace orvik::workflow {

namespace {

auto logger() { return core::get_logger("workflow_versioning"); }

// The separator goes in only once `out` holds text, so none stands at the front or the end: "a"
// and "b" with ", " give "a, b".
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// A copy that keeps the source's modification time.
void copy_file_with_time(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  // Set after the copy, because writing the file gives it a new time.
  fs::last_write_time(to, fs::last_write_time(from));
}

void copy_tree_with_times(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    if (entry.is_directory()) {
      // is_directory follows links, so a linked folder reaches this branch as well.
      if (entry.is_symlink()) continue;  // a linked folder could loop back into the tree
      copy_tree_with_times(entry.path(), target);
      // Creating entries inside a folder changes its time, so the time is restored once the folder
      // is filled.
      fs::last_write_time(target, fs::last_write_time(entry.path()));
    } else if (entry.is_regular_file()) {
      // is_regular_file follows links too, so a linked file is copied by content. Dangling links,
      // pipes and sockets match neither branch and are left out.
      copy_file_with_time(entry.path(), target);
    }
  }
}

// The name is checked before the path is examined, so ".." or a name with a slash never leads to a
// look at the disk.
bool is_version_folder(const fs::path& workflow_dir, const std::string& version) {
  return version_number(version).has_value() && fs::is_directory(version_path(workflow_dir, version));
}

// Only the capability pack and the stages count. A draft that differs from the latest version in
// anything else is still equal to it, and publish then creates no new version.
bool _workflow_equiv(const Workflow& a, const Workflow& b) {
  return a.capability_pack == b.capability_pack && a.stages == b.stages;
}

// Compares what load_workflow reads from both folders, not the bytes of the files. The two loads
// treat failure differently: an error in the draft reaches the caller, one in the version means
// "not equal".
bool _trees_equal(const fs::path& draft_dir, const fs::path& version_dir) {
  const Workflow draft = load_workflow(draft_dir);  // a broken draft ends the publish
  Workflow version;
  try {
    version = load_workflow(version_dir);
  } catch (...) {
    return false;  // a damaged version is followed by a fresh one, never matched
  }
  return _workflow_equiv(draft, version);
}

void _copy_workflow_tree(const fs::path& draft_dir, const fs::path& destination) {
  // symlink_status does not follow links, so even a dangling link at the destination is noticed,
  // and remove_all takes away the link itself. Clearing the folder first keeps stage files that
  // the draft no longer has from surviving in an overwritten version.
  if (fs::exists(fs::symlink_status(destination))) fs::remove_all(destination);
  fs::create_directories(destination);
  // Just the index file and the stages folder are copied. Other entries, `versions` among them,
  // stay behind, so a version never contains earlier versions.
  copy_file_with_time(draft_dir / WORKFLOW_FILENAME, destination / WORKFLOW_FILENAME);
  const fs::path stages = draft_dir / STAGES_DIRNAME;
  if (fs::is_directory(stages)) {
    copy_tree_with_times(stages, destination / STAGES_DIRNAME);
    fs::last_write_time(destination / STAGES_DIRNAME, fs::last_write_time(stages));
  }
}

// Anything in a workflow folder that a plain delete would not remove.
std::vector<std::string> foreign_entries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // A real stages folder is searched one level deep and its odd entries are listed as
    // `stages/<name>`. A link called `stages` falls through to the other branch and, when it leads
    // to a folder, is listed itself. `versions` is listed as well; delete_workflow strikes it from
    // the result.
    if (name == STAGES_DIRNAME && entry.is_directory() && !entry.is_symlink()) {
      for (const auto& stage_entry : fs::directory_iterator(entry.path())) {
        if (!stage_entry.is_regular_file()) {
          found.push_back(std::string(STAGES_DIRNAME) + "/" +
                          stage_entry.path().filename().string());
        }
      }
    } else if (!entry.is_regular_file()) {
      found.push_back(name);
    }
  }
  // Directory iteration has no fixed order; sorting keeps the error message the same from run to
  // run.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

// The base class is initialised before the members, so the message is built while the parameters
// still hold their text, and only then are they moved from.
VersionInUseError::VersionInUseError(std::string workflow_id, std::string version,
                                     std::vector<std::string> pins)
    : core::Error(workflow_id + "@" + version + " is pinned by " + std::to_string(pins.size()) +
                  " project(s): " + join(pins, ", ")),
      workflow_id_(std::move(workflow_id)),
      version_(std::move(version)),
      pins_(std::move(pins)) {}

core::Json VersionInUseError::detail() const {
  return core::Json{{"message", what()}, {"pinned_projects", pins_}};
}

std::optional<unsigned long long> version_number(std::string_view name) {
  if (name.size() < 2 || name[0] != 'v') return std::nullopt;
  const std::string_view digits = name.substr(1);
  // With only digits allowed after the v, an accepted name contains no slash or dot and stays a
  // single path component. The size check above already refuses a bare "v".
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large for the type is reported through `ec`, so "v" followed by thirty nines is
  // no version name.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Joins the parts without checking `version`; overwrite_version and delete_version test the name
// before they touch the resulting path on disk.
fs::path version_path(const fs::path& workflow_dir, const std::string& version) {
  return workflow_dir / VERSIONS_DIRNAME / version;
}

std::vector<std::string> list_versions(const fs::path& workflow_dir) {
  const fs::path versions = workflow_dir / VERSIONS_DIRNAME;
  std::error_code ec;
  if (!fs::is_directory(versions, ec)) return {};
  std::vector<std::pair<unsigned long long, std::string>> found;
  for (const auto& entry : fs::directory_iterator(versions)) {
    const std::string name = entry.path().filename().string();
    const auto number = version_number(name);
    // The `.publish-...` folders that publish fills are no version names, so a half-made copy is
    // never listed.
    if (number && entry.is_directory(ec)) found.emplace_back(*number, name);
  }
  // Pairs compare by number first and by name second, so v2 precedes v10, and v01 precedes v1
  // although both count as 1.
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [number, name] : found) names.push_back(std::move(name));
  return names;
}

void detail::_set_latest_version(const fs::path& workflow_dir,
                                 const std::optional<std::string>& version) {
  const fs::path index = workflow_dir / WORKFLOW_FILENAME;
  if (version) {
    core::rewrite_front_matter(index, core::Mapping{{"latest_version", *version}});
  } else {
    core::rewrite_front_matter(index, core::Mapping{}, {"latest_version"});
  }
}

std::string publish(const fs::path& workflow_dir) {
  if (!fs::is_regular_file(workflow_dir / WORKFLOW_FILENAME)) {
    throw NoVersionsError("No workflow.md at " + workflow_dir.string());
  }
  const auto versions = list_versions(workflow_dir);
  const std::string folder_name = workflow_dir.filename().string();
  // Only the highest version is compared. If v1 holds A, v2 holds B and the draft is back at A,
  // the result is v3, not v1.
  if (!versions.empty() && _trees_equal(workflow_dir, version_path(workflow_dir, versions.back()))) {
    logger()->info("Publish no-op: draft matches {} for {}", versions.back(), folder_name);
    return versions.back();
  }
  // Listed names have passed version_number, so the optional holds a value. Gaps are not filled:
  // v1 and v3 lead to v4. Deleting the highest version frees its number, so after v3 is deleted
  // from v1 to v3 the next publish creates v3 again.
  const unsigned long long next = versions.empty() ? 1 : *version_number(versions.back()) + 1;
  const std::string name = "v" + std::to_string(next);
  fs::create_directories(workflow_dir / VERSIONS_DIRNAME);
  // A crash's leftover in stages/ would be copied into the version for good.
  remove_stale_temporary_files(workflow_dir);
  // Copied under a hidden name, then renamed into place: readers never see
  // half a version, and of two publishes racing for one number only the
  // first rename lands.
  const fs::path staging = workflow_dir / VERSIONS_DIRNAME / (".publish-" + name + "-" + core::random_hex(8));
  try {
    _copy_workflow_tree(workflow_dir, staging);
    if (!core::rename_no_replace(staging, version_path(workflow_dir, name))) {
      throw core::AlreadyExistsError(
          version_path(workflow_dir, name),
          name + " of workflow " + core::quote_value(folder_name) +
              " was published by someone else at the same moment; publish again to compare the draft with it");
    }
  } catch (...) {
    // Cleanup errors are dropped so that the caller gets the error that stopped the publish.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    throw;
  }
  // Comes after the rename, so the draft never names a version that is not in place. The copy was
  // taken earlier, so the version's own index keeps the key as the draft had it before.
  detail::_set_latest_version(workflow_dir, name);
  logger()->info("Published {} for workflow {}", name, folder_name);
  return name;
}

std::vector<std::string> overwrite_version(const fs::path& workflow_dir, const std::string& version,
                                           const PinnedProjects& pinned, bool force) {
  const fs::path target = version_path(workflow_dir, version);
  if (!is_version_folder(workflow_dir, version)) {
    throw core::NotFoundError(target, target.string());
  }
  const std::string workflow_id = workflow_dir.filename().string();
  // Looked up even with `force`, since the caller is told which pins the overwrite affected.
  auto pins = pinned(workflow_id, version);
  if (!pins.empty() && !force) throw VersionInUseError(workflow_id, version, pins);
  const fs::path draft_index = workflow_dir / WORKFLOW_FILENAME;
  // Must come before the copy: _copy_workflow_tree clears its destination first, so a missing
  // draft would otherwise cost the existing version. `latest_version` needs no update, as the set
  // of versions stays the same.
  if (!fs::is_regular_file(draft_index)) {
    throw core::NotFoundError(draft_index, draft_index.string());
  }
  _copy_workflow_tree(workflow_dir, target);
  logger()->info("Overwrote {}/{} (force={}, {} active pins)", workflow_id, version,
                 force ? "True" : "False", pins.size());
  return pins;
}

void delete_version(const fs::path& workflow_dir, const std::string& version,
                    const PinnedProjects& pinned) {
  // A name that is no version name (such as "../..") is refused before it is
  // joined to any path, looked up among the pins or logged as deleted.
  if (!version_number(version)) {
    const fs::path target = version_path(workflow_dir, version);
    throw core::NotFoundError(target, target.string());
  }
  const std::string workflow_id = workflow_dir.filename().string();
  auto pins = pinned(workflow_id, version);
  // Checked before the folder is looked for, so a pinned version whose folder is already gone is
  // refused too.
  if (!pins.empty()) throw VersionInUseError(workflow_id, version, std::move(pins));
  if (is_version_folder(workflow_dir, version)) {
    const fs::path target = version_path(workflow_dir, version);
    if (fs::is_symlink(fs::symlink_status(target))) {
      fs::remove(target);  // the link, never what it points to
    } else {
      fs::remove_all(target);
    }
  }
  // Listed again after the removal: deleting v3 of v1 to v3 leaves v2 as the latest, and deleting
  // the last one removes the key.
  const auto remaining = list_versions(workflow_dir);
  if (fs::is_regular_file(workflow_dir / WORKFLOW_FILENAME)) {
    detail::_set_latest_version(workflow_dir, remaining.empty()
                                                  ? std::nullopt
                                                  : std::optional<std::string>(remaining.back()));
  }
  logger()->info("Deleted {}/{} \xe2\x80\x94 {} versions remain", workflow_id, version,
                 remaining.size());
}

void delete_workflow(const fs::path& root, const std::string& workflow_id,
                     const PinnedProjects& pinned) {
  // The id becomes part of a path that is later removed, so its form is checked before any path is
  // built from it.
  if (!matches_slug_re(workflow_id)) {
    throw WorkflowIOError("Invalid workflow id: " + core::quote_value(workflow_id));
  }
  const fs::path folder = workflow_folder(root, workflow_id);
  // Without following links, a dangling link still counts as present and is refused below instead
  // of passing for a workflow that is already gone.
  if (!fs::exists(fs::symlink_status(folder))) return;
  if (fs::is_symlink(fs::symlink_status(folder)) || !fs::is_directory(folder)) {
    throw WorkflowIOError("Not a workflow folder: " + folder.string());
  }
  // A crash's leftovers are no foreign entries.
  remove_stale_temporary_files(folder);
  // Check everything before removing anything, so a refusal deletes nothing.
  auto foreign = foreign_entries(folder);
  std::erase(foreign, std::string(VERSIONS_DIRNAME));
  if (!foreign.empty()) {
    throw WorkflowIOError("Cannot delete workflow " + core::quote_value(workflow_id) +
                          ": its folder holds entries that are not part of a workflow (" +
                          join(foreign, ", ") + ")");
  }
  std::vector<std::string> pinned_versions;
  std::size_t pin_count = 0;
  // Goes through all versions before refusing, so the message names each pinned one. With v1
  // pinned by a and b, and v2 by c, the count is 3 and the list reads `<id>@v1 (a, b); <id>@v2
  // (c)`.
  for (const auto& version : list_versions(folder)) {
    const auto pins = pinned(workflow_id, version);
    if (pins.empty()) continue;
    pin_count += pins.size();
    pinned_versions.push_back(workflow_id + "@" + version + " (" + join(pins, ", ") + ")");
  }
  if (pin_count > 0) {
    throw WorkflowIOError("Cannot delete workflow " + core::quote_value(workflow_id) +
                          ": published versions are pinned by " + std::to_string(pin_count) +
                          " project(s): " + join(pinned_versions, "; "));
  }
  // Move the folder out of sight in one step, then remove it: readers see the
  // whole workflow or none of it, and an interrupted removal leaves only a
  // hidden folder that listings skip.
  const fs::path doomed =
      root / WORKFLOWS_DIRNAME / (".deleted-" + workflow_id + "-" + core::random_hex(8));
  // The random suffix keeps a folder left by an earlier interrupted deletion of the same id from
  // blocking this rename.
  fs::rename(folder, doomed);
  fs::remove_all(doomed);
}

}  // namespace orvik::workflow
