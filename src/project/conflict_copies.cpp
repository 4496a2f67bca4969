#include "project/conflict_copies.h"

#include <algorithm>
#include <regex>

#include "core/errors.h"
#include "core/files.h"
#include "core/quoting.h"
#include "core/utf8.h"
#include "project/project_files.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace {

// Syncthing: <stem>.sync-conflict-<YYYYMMDD>-<HHMMSS>-<device id, 7 chars><.ext>
const std::regex& syncthing_form() {
  static const std::regex form(
      R"(^(.+)\.sync-conflict-[0-9]{8}-[0-9]{6}-[A-Za-z0-9]{7}(\.[^.]*)?$)");
  return form;
}

// Dropbox, Nextcloud: <stem> (<who>'s conflicted copy <date>[ (n)])<.ext>
const std::regex& conflicted_copy_form() {
  static const std::regex form(R"(^(.+) \([^()]*conflicted copy[^()]*(\([0-9]+\))?\)(\.[^. ]*)?$)",
                               std::regex::icase);
  return form;
}

std::optional<std::string> text_of(const fs::path& file) {
  std::error_code missing;
  if (!fs::is_regular_file(file, missing)) return std::nullopt;
  std::string bytes = core::read_file_bytes(file);
  if (!core::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

ConflictCopy existing_copy(const fs::path& project_dir, std::string_view name) {
  const fs::path file = safe_child(project_dir, name);
  auto copy = parse_conflict_copy_name(name);
  std::error_code missing;
  if (!copy || !fs::is_regular_file(file, missing)) {
    throw core::NotFoundError(
        file, "Conflict copy " + core::quote_value(std::string(name)) + " not found");
  }
  copy->original_exists = fs::is_regular_file(project_dir / copy->original, missing);
  return *copy;
}

}  // namespace

std::optional<ConflictCopy> parse_conflict_copy_name(std::string_view name) {
  const std::string text(name);
  std::smatch match;
  if (std::regex_match(text, match, syncthing_form())) {
    return ConflictCopy{text, match[1].str() + match[2].str(), "syncthing", false};
  }
  if (std::regex_match(text, match, conflicted_copy_form())) {
    return ConflictCopy{text, match[1].str() + match[3].str(), "conflicted-copy", false};
  }
  return std::nullopt;
}

std::vector<ConflictCopy> find_conflict_copies(const fs::path& project_dir) {
  std::vector<ConflictCopy> copies;
  std::error_code failed;
  for (fs::directory_iterator entry(project_dir, failed), end; !failed && entry != end;
       entry.increment(failed)) {
    const std::string name = entry->path().filename().string();
    auto copy = parse_conflict_copy_name(name);
    std::error_code not_file;
    if (!copy || !entry->is_regular_file(not_file)) continue;
    copy->original_exists = fs::is_regular_file(project_dir / copy->original, not_file);
    copies.push_back(std::move(*copy));
  }
  std::sort(copies.begin(), copies.end(),
            [](const ConflictCopy& a, const ConflictCopy& b) { return a.name < b.name; });
  return copies;
}

ConflictComparison compare_conflict_copy(const fs::path& project_dir, std::string_view name) {
  ConflictComparison comparison{existing_copy(project_dir, name), {}, {}};
  comparison.copy_text = text_of(project_dir / comparison.copy.name);
  comparison.original_text = text_of(project_dir / comparison.copy.original);
  return comparison;
}

ConflictResolution resolve_conflict_copy(const fs::path& project_dir, std::string_view name,
                                         KeepVersion keep, bool remove_other) {
  const ConflictCopy copy = existing_copy(project_dir, name);
  const fs::path copy_file = project_dir / copy.name;
  const fs::path original_file = project_dir / copy.original;
  ConflictResolution resolution;
  if (keep == KeepVersion::original) {
    if (remove_other) resolution.copy_removed = fs::remove(copy_file);
    return resolution;
  }
  if (remove_other || !copy.original_exists) {
    fs::rename(copy_file, original_file);
    resolution.copy_removed = true;
  } else {
    // A swap through a third name, so that neither version is lost midway.
    const fs::path aside = project_dir / ("." + copy.name + ".swap");
    fs::rename(original_file, aside);
    fs::rename(copy_file, original_file);
    fs::rename(aside, copy_file);
  }
  resolution.original_replaced = true;
  return resolution;
}

}  // namespace orvik::project
