/*
 * Recognizes conflict copies by file name, lists those in a folder, and compares or settles one
 * against its original. Both naming patterns meet in parse_conflict_copy_name, which rebuilds the
 * original's name by joining the stem before the mark with the extension after it. Comparing and
 * resolving first go through existing_copy, which throws before any text is read or any file
 * renamed. Nothing is cached: the folder is looked at afresh on every call.
 */
#include "project/conflict_copies.h"

#include <algorithm>
#include <utility>

#include "core/errors.h"
#include "core/files.h"
#include "core/quoting.h"
#include "core/utf8.h"
#include "project/project_files.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace {

// The names are matched by plain scans rather than regular expressions: the
// listing looks at every file of every project folder it has not seen yet.

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alphanumeric(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Any character but a line break, as "." in a pattern.
bool is_stem(std::string_view stem) {
  return !stem.empty() && stem.find_first_of("\n\r") == std::string_view::npos;
}

// The name's tail from `end`: nothing, or "." and then none of `excluded`.
bool is_extension(std::string_view name, std::size_t end, std::string_view excluded) {
  // The end test must come first, since name[end] may not be read when `end` equals the size.
  return end == name.size() ||
         (name[end] == '.' && name.find_first_of(excluded, end + 1) == std::string_view::npos);
}

// ".sync-conflict-<YYYYMMDD>-<HHMMSS>-<device id, 7 letters or digits>"
constexpr std::string_view SYNC_CONFLICT = ".sync-conflict-";
// 15 characters of prefix and 23 of date, time, device id and hyphens make 38. The fixed length
// lets the mark be located by counting back from its end.
constexpr std::size_t SYNC_MARK_SIZE = SYNC_CONFLICT.size() + 8 + 1 + 6 + 1 + 7;

bool is_sync_mark(std::string_view mark) {
  if (!mark.starts_with(SYNC_CONFLICT)) return false;
  const std::string_view rest = mark.substr(SYNC_CONFLICT.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Offsets 0-7 are the date, 8 a hyphen, 9-14 the time, 15 a hyphen and the rest the device id.
    // The length is not checked here; the caller passes exactly SYNC_MARK_SIZE characters.
    const bool ok = i < 8 || (i > 8 && i < 15) ? is_digit(rest[i])
                    : i == 8 || i == 15        ? rest[i] == '-'
                                               : is_alphanumeric(rest[i]);
    if (!ok) return false;
  }
  return true;
}

// Syncthing: <stem>.sync-conflict-<YYYYMMDD>-<HHMMSS>-<device id><.ext>, the
// extension free of dots; the longest stem wins.
std::optional<std::pair<std::string_view, std::string_view>> syncthing_parts(
    std::string_view name) {
  const std::size_t last_dot = name.rfind('.');
  // The mark ends either at the end of the name (no extension) or at the last dot. In
  // "brief.sync-conflict-20261218-101500-ABCD123.md" the last dot is at 43, so the mark starts at
  // 5 and the parts are "brief" and ".md".
  for (const std::size_t end : {name.size(), last_dot}) {
    // The extra 1 demands a stem of at least one character, and the test keeps the subtraction
    // below from wrapping around.
    if (end == std::string_view::npos || end < SYNC_MARK_SIZE + 1) continue;
    const std::size_t mark = end - SYNC_MARK_SIZE;
    if (is_sync_mark(name.substr(mark, SYNC_MARK_SIZE)) && is_stem(name.substr(0, mark))) {
      return std::pair(name.substr(0, mark), name.substr(end));
    }
  }
  return std::nullopt;
}

// `word` must be given in lower case, because just the text's letters are lowered.
bool contains_ignoring_case(std::string_view text, std::string_view word) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // Adding on the left instead of subtracting on the right avoids an unsigned wrap when the text
  // is shorter than the word.
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < word.size() && lower(text[at + i]) == word[i]) ++i;
    if (i == word.size()) return true;
  }
  return false;
}

// After "<stem> (": a note without parentheses that says "conflicted copy"
// (in any case), an optional "(<n>)", ")" and an extension free of dots and
// spaces. Where the tail ends, or npos.
std::size_t conflicted_copy_tail(std::string_view name, std::size_t from) {
  // The first parenthesis of either kind ends the note: ")" closes it directly, while "(" has to
  // open a counter, as in "(Sam's conflicted copy 2026-12-18 (1))".
  const std::size_t paren = name.find_first_of("()", from);
  if (paren == std::string_view::npos ||
      !contains_ignoring_case(name.substr(from, paren - from), "conflicted copy")) {
    return std::string_view::npos;
  }
  std::size_t at = paren;
  if (name[at] == '(') {
    const std::size_t digits = ++at;
    while (at < name.size() && is_digit(name[at])) ++at;
    if (at == digits || at >= name.size() || name[at] != ')') return std::string_view::npos;
    ++at;
  }
  // With or without a counter, `at` now has to stand on the parenthesis that closes the whole
  // note.
  if (at >= name.size() || name[at] != ')') return std::string_view::npos;
  return at + 1;
}

// Dropbox, Nextcloud: <stem> (<who>'s conflicted copy <date>[ (n)])<.ext>;
// the longest stem wins.
std::optional<std::pair<std::string_view, std::string_view>> conflicted_copy_parts(
    std::string_view name) {
  // Goes from the rightmost " (" to the left. For "brief (Sam's conflicted copy 2026-12-18
  // (1)).md" the inner " (1" is tried first and fails for lack of the phrase, then the outer one
  // matches. Stopping at 0 rules out an empty stem and keeps open - 1 from wrapping.
  for (std::size_t open = name.rfind(" ("); open != std::string_view::npos && open > 0;
       open = name.rfind(" (", open - 1)) {
    const std::size_t end = conflicted_copy_tail(name, open + 2);
    if (end != std::string_view::npos && is_extension(name, end, ". ") &&
        is_stem(name.substr(0, open))) {
      return std::pair(name.substr(0, open), name.substr(end));
    }
  }
  return std::nullopt;
}

std::optional<std::string> text_of(const fs::path& file) {
  std::error_code missing;
  if (!fs::is_regular_file(file, missing)) return std::nullopt;
  std::string bytes = core::read_file_bytes(file);
  if (!core::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

ConflictCopy existing_copy(const fs::path& project_dir, std::string_view name) {
  // Comes before any look at the disk, so that an unsafe name is refused first.
  const fs::path file = safe_child(project_dir, name);
  auto copy = parse_conflict_copy_name(name);
  std::error_code missing;
  // An ordinary file that exists is also "not found" when its name has no conflict mark, so
  // resolving cannot rename or remove it as a copy.
  if (!copy || !fs::is_regular_file(file, missing)) {
    throw core::NotFoundError(
        file, "Conflict copy " + core::quote_value(std::string(name)) + " not found");
  }
  copy->original_exists = fs::is_regular_file(project_dir / copy->original, missing);
  return *copy;
}

}  // namespace

std::optional<ConflictCopy> parse_conflict_copy_name(std::string_view name) {
  // A name that fits both patterns is reported as "syncthing". original_exists stays false because
  // the name alone cannot tell; callers that know the folder fill it in.
  if (const auto parts = syncthing_parts(name)) {
    return ConflictCopy{std::string(name), std::string(parts->first).append(parts->second),
                        "syncthing", false};
  }
  if (const auto parts = conflicted_copy_parts(name)) {
    return ConflictCopy{std::string(name), std::string(parts->first).append(parts->second),
                        "conflicted-copy", false};
  }
  return std::nullopt;
}

std::vector<ConflictCopy> find_conflict_copies(const fs::path& project_dir) {
  std::vector<ConflictCopy> copies;
  std::error_code failed;
  // With the error_code forms a missing or unreadable folder does not throw: the loop ends and
  // what was gathered so far is returned.
  for (fs::directory_iterator entry(project_dir, failed), end; !failed && entry != end;
       entry.increment(failed)) {
    const std::string name = entry->path().filename().string();
    auto copy = parse_conflict_copy_name(name);
    std::error_code not_file;
    // The name is tested first, so files without a conflict mark skip the file-type check.
    if (!copy || !entry->is_regular_file(not_file)) continue;
    copy->original_exists = fs::is_regular_file(project_dir / copy->original, not_file);
    copies.push_back(std::move(*copy));
  }
  // Directory order is unspecified, so sorting is what makes the listing stable.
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
    // Without `remove_other` nothing on disk changes and both flags stay false.
    if (remove_other) resolution.copy_removed = fs::remove(copy_file);
    return resolution;
  }
  // With no original there is nothing to swap, so the copy simply takes its name, even when
  // `remove_other` is false.
  if (remove_other || !copy.original_exists) {
    fs::rename(copy_file, original_file);
    resolution.copy_removed = true;
  } else {
    // A swap through a third name, so that neither version is lost midway.
    const fs::path aside = project_dir / ("." + copy.name + ".swap");
    // The order matters: each rename frees the name that the next one takes. Afterwards the old
    // original stands under the copy's name, which is why copy_removed stays false.
    fs::rename(original_file, aside);
    fs::rename(copy_file, original_file);
    fs::rename(aside, copy_file);
  }
  resolution.original_replaced = true;
  return resolution;
}

}  // namespace orvik::project
