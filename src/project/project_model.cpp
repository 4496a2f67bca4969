/*
 * Turns the front matter of a project folder's index into a checked ProjectMeta, and creates,
 * edits, advances and sets aside such folders. Reads end in _parse_index, where the field rules
 * live; the listing adds a tag test there and logs a broken index instead of failing. The two
 * updates load the index, change its mapping, replace the file and parse that same mapping for
 * their result, with no second read. The slug comes from the folder's name, not from the front
 * matter, so paths given by callers are normalised by plain_folder first. Nothing is cached
 * between calls but the logger and a constant null value.
 */
#include "project/project_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include "core/errors.h"
#include "core/files.h"
#include "core/front_matter.h"
#include "core/logging.h"
#include "core/quoting.h"
#include "core/random_id.h"
#include "core/utf8.h"
#include "project/project_events.h"

namespace fs = std::filesystem;

namespace orvik::project {

using core::Value;
using Kind = core::Value::Kind;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  // Made at first use and kept for later calls; the language makes this initialisation happen once
  // even with several threads.
  static const auto instance = core::get_logger("project_model");
  return instance;
}

// ---- paths ----

// Where a message says the index is: a path at hand, or the listing's
// folder and name, joined only when a message needs them.
class IndexName {
 public:
  // Implicit, so that callers can pass a plain path where a name for messages is wanted. Both
  // constructors keep addresses, not copies: the arguments must outlive this object, which holds
  // when it is built as a call's argument.
  IndexName(const fs::path& path) : path_(&path) {}  // NOLINT(google-explicit-constructor)
  IndexName(const fs::path& projects_dir, const std::string& name) : projects_dir_(&projects_dir), name_(&name) {}
  std::string string() const {
    // path_ tells the two forms apart: it is null only when the folder and name were given.
    return path_ ? path_->string() : (*projects_dir_ / *name_ / INDEX_FILENAME).string();
  }

 private:
  const fs::path* path_ = nullptr;
  const fs::path* projects_dir_ = nullptr;
  const std::string* name_ = nullptr;
};

// The folder as a path whose last component is its real name, so that
// "projects/acme/" and "projects/acme/." both name "acme".
fs::path plain_folder(const fs::path& dir) {
  // Normalising turns "projects/acme/." into "projects/acme/", which still has an empty last
  // component; the parent_path step below then gives "projects/acme".
  fs::path folder = dir.lexically_normal();
  // What is left as "." or ".." has no real name to show, so it is made absolute from the current
  // directory and normalised again.
  if (folder.filename() == "." || folder.filename() == "..") {
    folder = fs::absolute(folder).lexically_normal();
  }
  // The root "/" has no relative part and is left as it is, without a file name; delete_project
  // relies on that to refuse it.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

std::string slug_of(const fs::path& project_dir) {
  return plain_folder(project_dir).filename().string();
}

// Throws InvalidInputError when a link on the way leads outside the project, so create_project's
// write and the fallback in existing_index keep to the same rule.
fs::path index_path_of(const fs::path& project_dir) {
  return bookkeeping_file(project_dir, INDEX_FILENAME);
}

fs::path existing_index(const fs::path& project_dir) {
  // A plain regular file, the usual case, is known by one lstat: no link on
  // the way to check, nothing to follow.
  fs::path plain = project_dir / INDEX_FILENAME;
  struct stat info {};
  if (::lstat(plain.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return plain;
  // Reached for a link, a missing index or anything else that is not a regular file. A link is
  // accepted when it stays inside the project and ends at a regular file.
  fs::path index = index_path_of(project_dir);
  if (!fs::is_regular_file(index)) throw core::NotFoundError(index);
  return index;
}

// ---- reading the index ----

const Value& value_or_null(const core::Mapping& meta, std::string_view key) {
  // One shared null stands for a missing key, so callers treat "absent" and "written as null"
  // alike. The result otherwise points into `meta` and must not be used after that entry is
  // changed or erased.
  static const Value kNull;
  const Value* value = meta.find(key);
  return value ? *value : kNull;
}

// A value as it would be written in source, for messages: None, 5, 'text',
// [1, 'a'].
std::string literal(const Value& value) {
  switch (value.kind()) {
    case Kind::text:
      return core::quote_value(value.as_text());
    case Kind::list: {
      std::string out = "[";
      for (const auto& item : value.as_list()) {
        // A length above 1 means something already follows the opening bracket: for [1, 'a'] the
        // text grows from "[" to "[1", and only then is a comma added.
        if (out.size() > 1) out += ", ";
        out += literal(item);
      }
      return out + "]";
    }
    case Kind::mapping: {
      std::string out = "{";
      for (const auto& [key, item] : value.as_mapping()) {
        if (out.size() > 1) out += ", ";
        out += core::quote_value(key) + ": " + literal(item);
      }
      return out + "}";
    }
    default:
      return core::to_text(value);
  }
}

// Marked noreturn because the switches that call it end without a return value on those paths.
[[noreturn]] void malformed(const IndexName& index_path, const std::string& message) {
  throw core::InvalidInputError(index_path.string() + ": " + message);
}

std::string required_text(const core::Mapping& meta, std::string_view key,
                          const IndexName& index_path) {
  const Value* value = meta.find(key);
  // Only an absent key is refused here; a key that is present is converted to text whatever its
  // kind, so a client written as 42 is accepted.
  if (value == nullptr) {
    malformed(index_path, "missing required frontmatter field " + core::quote_value(key));
  }
  return core::to_text(*value);
}

// ISO 8601 calendar dates, extended (2024-03-14) or basic (20240314).
std::optional<core::Date> parse_calendar_date(std::string_view text) {
  if (auto date = core::parse_date(text)) return date;
  // The digits are checked before the text is cut up: "20240314" becomes "2024-03-14" and goes
  // through the same parser, which still judges whether the month and day exist.
  const bool basic = text.size() == 8 && std::all_of(text.begin(), text.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
  if (!basic) return std::nullopt;
  const std::string extended = std::string(text.substr(0, 4)) + "-" +
                               std::string(text.substr(4, 2)) + "-" + std::string(text.substr(6));
  return core::parse_date(extended);
}

core::Date phase_entered_of(const core::Mapping& meta, const IndexName& index_path) {
  const Value& value = value_or_null(meta, "phase_entered");
  switch (value.kind()) {
    case Kind::date:
      return value.as_date();
    // A time of day written by hand does not change the day the phase began.
    case Kind::date_time:
      return value.as_date_time().date;
    case Kind::text:
      if (auto date = parse_calendar_date(value.as_text())) return *date;
      malformed(index_path, "phase_entered not ISO date: " + core::quote_value(value.as_text()));
    // A missing key arrives here as null, so it shares its message with values of the wrong kind,
    // such as a list or a plain number.
    default:
      malformed(index_path, "missing or invalid `phase_entered`: " + literal(value));
  }
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  const auto not_space = [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; };
  const auto first = std::find_if(text.begin(), text.end(), not_space);
  // Searching from the back and taking base() gives the position just past the last character that
  // is not a space. For text of spaces alone, first is at the end and last at the beginning, hence
  // the test for first >= last.
  const auto last = std::find_if(text.rbegin(), text.rend(), not_space).base();
  if (first >= last) return std::nullopt;
  std::string_view digits(&*first, static_cast<std::size_t>(last - first));
  // from_chars accepts a minus sign but no plus sign, so a leading plus is dropped first.
  if (digits.front() == '+') digits.remove_prefix(1);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The whole text must be used up: " +12 " gives 12, while "12a", a lone "+" and a number too
  // large for 64 bits give nothing.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

std::int64_t counter_of(const core::Mapping& meta, std::string_view key,
                        const IndexName& index_path) {
  const Value& value = value_or_null(meta, key);
  // Tested before the kind, so a counter left empty reads as 0 instead of being malformed.
  if (core::is_empty(value)) return 0;
  switch (value.kind()) {
    case Kind::integer:
      return value.as_int();
    // An empty value has already returned 0, so a boolean that gets this far counts as 1.
    case Kind::boolean:
      return 1;
    case Kind::floating: {
      // The fraction is cut towards zero, so 3.9 gives 3 and -3.9 gives -3. The bound stays just
      // under the largest 64-bit integer, about 9.22e18, because converting a larger double is
      // undefined; NaN, infinity and larger values go on to the malformed error.
      const double number = std::trunc(value.as_double());
      if (std::isfinite(number) && std::abs(number) < 9.2e18) {
        return static_cast<std::int64_t>(number);
      }
      break;
    }
    case Kind::text:
      if (auto number = parse_whole_number(value.as_text())) return *number;
      break;
    default:
      break;
  }
  malformed(index_path, "invalid `" + std::string(key) + "`: " + literal(value));
}

std::optional<std::string> optional_text(const core::Mapping& meta, std::string_view key) {
  const Value& value = value_or_null(meta, key);
  // Only null or a missing key means "not set"; an empty text stays a value here, unlike in
  // workflow_ref_of.
  if (value.is_null()) return std::nullopt;
  return core::to_text(value);
}

std::vector<std::string> text_list(const Value& value) {
  std::vector<std::string> items;
  // Anything but a list gives no items and no error, so a single text counts as none here; _tags
  // handles that form itself before calling.
  if (!value.is_list()) return items;
  for (const auto& item : value.as_list()) items.push_back(core::to_text(item));
  return items;
}

StageInputs stage_inputs_of(const Value& value) {
  StageInputs inputs;
  if (!value.is_mapping()) return inputs;
  for (const auto& [stage_id, entries] : value.as_mapping()) {
    if (!entries.is_mapping()) continue;
    // The stage is entered before its values are copied, so a stage with an empty mapping still
    // appears in the result. A stage whose value is not a mapping is passed over.
    auto& stage = inputs[stage_id];
    for (const auto& [key, text] : entries.as_mapping()) stage[key] = core::to_text(text);
  }
  return inputs;
}

// The listing's read of one index: opened, checked and read in one go, as
// the text read_text_file gives. Nothing when there is no regular file at the
// path (a pipe is never waited on); std::nullopt is also what a folder that
// is not a folder gives. Other failures throw as read_text_file does.
std::optional<std::string> read_regular_text(const fs::path& path) {
  // O_NONBLOCK lets the open of a pipe return at once, without waiting for a writer; fstat on the
  // open descriptor then turns it away. Checking the descriptor and not the path means the file
  // checked is the file read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return core::read_text_file(path);  // for its error
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  // The spare byte lets the end be seen without growing the buffer: a 100-byte file fills 100 of
  // 101 bytes, and the next read returns 0. It also keeps the size above zero, so that doubling
  // works for a file reported as empty that does have content, or one that grows meanwhile.
  data.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) data.resize(data.size() * 2);
    const ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return core::read_text_file(path);  // for its error
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(filled);
  // Checked on the whole text, after the buffer is cut to what was read; the spare bytes would
  // otherwise be part of it.
  if (auto fault = core::find_utf8_fault(data)) throw core::InvalidInputError(fault->message);
  return data;
}

// ---- writing ----

bool is_blank(std::string_view text) {
  // Empty text finds no such character either, so it is blank too.
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The UTC time and the random digits let one slug be deleted again and again: "acme" becomes the
// prefix followed by "acme-20240314T093000Z-" and six hex digits.
std::string tombstone_name(const std::string& slug) {
  return std::string(TOMBSTONE_PREFIX) + slug + "-" +
         core::format_utc(core::now(), "%Y%m%dT%H%M%SZ") + "-" + core::random_hex(6);
}

// The index rules: `index_path` only names the file in messages, `slug` is
// the folder name. Throws InvalidInputError with a malformed-index message.
ProjectMeta _parse_index(const IndexName& index_path, const core::Mapping& meta,
                         const std::string& slug) {
  // The first rule that fails throws, so an index with several faults is reported by the earliest
  // in this order. Required are client, phase and phase_entered; the counters fall back to 0 and
  // the rest to nothing.
  ProjectMeta project;
  project.slug = slug;
  project.client = required_text(meta, "client", index_path);
  project.phase = required_text(meta, "phase", index_path);
  project.phase_entered = phase_entered_of(meta, index_path);
  project.open_gaps = counter_of(meta, "open_gaps", index_path);
  project.open_cycles = counter_of(meta, "open_cycles", index_path);
  project.last_event = optional_text(meta, "last_event");
  project.spec_link = optional_text(meta, "spec_link");
  project.bit_us_tags = text_list(value_or_null(meta, "bit_us_tags"));
  project.workflow_ref = optional_text(meta, WORKFLOW_REF_KEY);
  project.stage_inputs = stage_inputs_of(value_or_null(meta, "stage_inputs"));
  return project;
}

// The index's tags: a list's items or a single text, as text.
std::set<std::string> _tags(const core::Mapping& meta) {
  const Value& value = value_or_null(meta, "tags");
  if (value.is_text()) return {value.as_text()};
  const auto items = text_list(value);
  return {items.begin(), items.end()};
}

// The project, or nothing for an untagged index; a malformed one throws even
// when it is untagged.
std::optional<ProjectMeta> tagged_project(const IndexName& index_path, const core::Mapping& meta,
                                          const std::string& name) {
  ProjectMeta project = _parse_index(index_path, meta, name);
  // The comparison is with a whole tag, exactly as written; a longer tag that merely contains the
  // project tag does not count.
  if (!_tags(meta).contains(std::string(PROJECT_TAG))) return std::nullopt;
  return project;
}

}  // namespace

SlugInUseError::SlugInUseError(fs::path folder, std::string_view slug)
    : core::AlreadyExistsError(std::move(folder),
                               "Slug " + core::quote_value(slug) + " already in use") {}

std::vector<ProjectMeta> list_projects(const fs::path& vault_root) {
  const fs::path projects_dir = vault_root / PROJECTS_DIRNAME;
  // The error code keeps a missing or unreachable projects folder from throwing; it is simply an
  // empty listing. A failure while going through the entries below does throw.
  std::error_code error;
  if (!fs::is_directory(projects_dir, error)) return {};

  // Byte order of UTF-8 names is code-point order.
  std::vector<std::pair<std::string, fs::directory_entry>> folders;
  for (const auto& entry : fs::directory_iterator(projects_dir)) {
    // Sweeping comes first because a temporary name is never a project, whether it was old enough
    // to be removed or not.
    if (sweep_if_temporary(entry.path())) continue;
    folders.emplace_back(entry.path().filename().string(), entry);
  }
  std::sort(folders.begin(), folders.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<ProjectMeta> projects;
  projects.reserve(folders.size());
  for (const auto& [name, entry] : folders) {
    // Leaves out hidden folders and tombstones, whose names is_safe_slug would not accept as slugs
    // either.
    if (name.starts_with('.')) continue;
    // The type the folder listing gave; links are followed.
    if (!entry.is_directory(error)) continue;
    const fs::path index = entry.path() / INDEX_FILENAME;
    try {
      if (auto project = detail::_read_listed_index(index, name))
        projects.push_back(std::move(*project));
    } catch (const std::exception& e) {
      // Caught for each folder, so that one broken index costs its own project and not the whole
      // listing.
      detail::_warn_skipped_index(index.string(), e);
    }
  }
  // The stable sort keeps the name order made above among equal dates: with a and b entered on
  // 2024-03-14 and c on 2024-05-01, the result is c, a, b.
  std::stable_sort(projects.begin(), projects.end(),
                   [](const auto& a, const auto& b) { return a.phase_entered > b.phase_entered; });
  return projects;
}

// Nothing means there is no regular index or it lacks the project tag; an exception means an index
// that should be reported. list_listed_projects also comes here for an index its quick read could
// not handle, so both listings judge it alike.
std::optional<ProjectMeta> detail::_read_listed_index(const fs::path& index,
                                                      const std::string& name) {
  std::optional<std::string> text;
  try {
    text = read_regular_text(index);
  } catch (const std::exception&) {
    // What cannot even be looked at (a folder that cannot be searched)
    // is no index; what cannot be read is a broken one.
    std::error_code error;
    if (!fs::is_regular_file(index, error)) return std::nullopt;
    throw;
  }
  if (!text) return std::nullopt;
  return tagged_project(index, core::parse_front_matter(*text).meta, name);
}

// Takes front matter that is already read, perhaps only the members named in
// PROJECT_INDEX_MEMBERS. A key newly read by _parse_index has to be among those, or the quick
// listing would take it for missing.
std::optional<ProjectMeta> detail::_listed_project(const core::Mapping& meta,
                                                   const fs::path& projects_dir,
                                                   const std::string& name) {
  return tagged_project(IndexName(projects_dir, name), meta, name);
}

void detail::_warn_skipped_index(const std::string& index, const std::exception& error) {
  logger()->warn("Skipping malformed project index {}: {}", index, error.what());
}

// Only loads: no field is checked until parse_project. So workflow_ref_of can still answer for an
// index whose other fields are malformed.
ProjectIndex read_index(const fs::path& project_dir) {
  fs::path index = existing_index(project_dir);
  core::Mapping meta = core::read_front_matter_file(index).meta;
  return ProjectIndex{project_dir, slug_of(project_dir), std::move(index), std::move(meta)};
}

ProjectMeta parse_project(const ProjectIndex& index) {
  return _parse_index(index.path, index.meta, index.slug);
}

std::optional<std::string> workflow_ref_of(const ProjectIndex& index) {
  const Value* ref = index.meta.find(WORKFLOW_REF_KEY);
  // An empty value names no workflow, just as a missing key does.
  if (ref == nullptr || core::is_empty(*ref)) return std::nullopt;
  return core::to_text(*ref);
}

ProjectMeta read_project(const fs::path& project_dir) {
  return parse_project(read_index(project_dir));
}

ProjectMeta create_project(const fs::path& vault_root, const std::string& slug,
                           const std::string& client, const std::string& initial_phase,
                           const std::optional<std::string>& workflow_ref) {
  // Must come before the slug is joined to a path, since it is what keeps the new folder directly
  // under the projects folder.
  if (!is_safe_slug(slug)) {
    throw core::InvalidInputError("Invalid project slug: " + core::quote_value(slug));
  }
  const fs::path projects_dir = vault_root / PROJECTS_DIRNAME;
  const fs::path folder = projects_dir / slug;
  std::error_code error;
  const bool leftover = is_leftover_folder(folder);
  // symlink_status does not follow links, so even a dangling link under the slug counts as taken.
  if (!leftover && fs::exists(fs::symlink_status(folder, error))) throw SlugInUseError(folder, slug);

  // Made whole in a hidden folder, then renamed into place: a crash leaves a
  // hidden folder (swept later), never a half-made project under the slug.
  fs::create_directories(projects_dir);
  const fs::path creating = projects_dir / creating_folder_name(slug);
  // mkdir fails when the name exists, so two creations never share a hidden folder. It stands
  // outside the try block so that on failure the clean-up does not remove a folder this call did
  // not make.
  if (::mkdir(creating.c_str(), 0777) != 0) {
    throw core::WriteError(creating, std::error_code(errno, std::generic_category()));
  }

  // Taken once, so that the index and the returned project agree even when midnight passes in
  // between.
  const core::Date today = core::local_date();
  // Holds what _parse_index requires, and the tag without which the listings would leave the
  // project out.
  core::Mapping meta{
      {"tags", core::List{Value(PROJECT_TAG)}},    {"client", client}, {"phase", initial_phase},
      {"phase_entered", core::format_date(today)}, {"open_gaps", 0},   {"open_cycles", 0}};
  if (workflow_ref) meta.set(std::string(WORKFLOW_REF_KEY), *workflow_ref);
  try {
    core::atomic_write_text(index_path_of(creating),
                            core::dump_front_matter(meta, "# " + single_line(client)));
    // The leftover goes only once the new index is written, and before the rename, which needs the
    // place to be free.
    if (leftover) {
      logger()->warn("Removing {}, left by an interrupted project creation", folder.string());
      fs::remove_all(folder);
    }
    // The rename refuses a folder made meanwhile by someone else.
    if (!core::rename_no_replace(creating, folder)) throw SlugInUseError(folder, slug);
    core::sync_folder(projects_dir);
  } catch (...) {
    // The error code form does not throw, so a failed clean-up cannot hide the error that led
    // here. If the rename had already succeeded, nothing is left under this name and the project
    // stays in place.
    fs::remove_all(creating, error);
    throw;
  }

  ProjectMeta project;
  project.slug = slug;
  project.client = client;
  project.phase = initial_phase;
  project.phase_entered = today;
  project.workflow_ref = workflow_ref;
  return project;
}

ProjectMeta update_index_fields(const fs::path& project_dir, const core::Mapping& fields) {
  const fs::path index = existing_index(project_dir);
  core::FrontMatterDocument document = core::read_front_matter_file(index);
  for (const auto& [key, value] : fields) {
    // Null is the request to remove a key; an empty text is stored as a value. Keys not named in
    // `fields` and the body are carried over.
    if (value.is_null()) {
      document.meta.erase(key);
    } else {
      document.meta.set(key, value);
    }
  }
  core::atomic_write_text(index, core::dump_front_matter(document.meta, document.body));
  return _parse_index(index, document.meta, slug_of(project_dir));
}

ProjectMeta advance_phase(const fs::path& project_dir, const std::string& new_phase,
                          const std::string& event_summary, const std::string& approver) {
  // Refused before the index is read or written, so a call without an approver changes nothing.
  if (is_blank(approver)) {
    throw core::InvalidInputError("approver is required so the events log has attribution");
  }
  const fs::path index = existing_index(project_dir);
  core::FrontMatterDocument document = core::read_front_matter_file(index);

  const Value& phase = value_or_null(document.meta, "phase");
  // The old phase and client are copied as text now, because the set calls below may replace the
  // values these references point to.
  const std::string previous_phase = phase.is_null() ? std::string() : core::to_text(phase);
  const Value& client_value = value_or_null(document.meta, "client");
  const std::string client =
      core::is_empty(client_value) ? slug_of(project_dir) : core::to_text(client_value);

  document.meta.set("phase", new_phase);
  document.meta.set("phase_entered", core::format_date(core::local_date()));
  document.meta.set("last_event", event_summary);
  core::atomic_write_text(index, core::dump_front_matter(document.meta, document.body));

  // Logged after the index is written: when that write throws, no event tells of a phase change
  // that did not happen.
  detail::_append_event(project_dir, client, previous_phase, new_phase, approver, event_summary);
  return _parse_index(index, document.meta, slug_of(project_dir));
}

fs::path delete_project(const fs::path& project_dir) {
  // Without this, the parent_path of "projects/acme/" would be "projects/acme" itself, and the
  // tombstone would lie inside the folder being moved.
  const fs::path folder = plain_folder(project_dir);
  if (!fs::is_directory(folder) || !folder.has_filename()) throw core::NotFoundError(project_dir);

  const std::string slug = folder.filename().string();
  // Six hex digits per second make a clash unlikely; still, never move onto
  // an existing tombstone.
  for (int attempt = 0;; ++attempt) {
    const fs::path tombstone = folder.parent_path() / tombstone_name(slug);
    std::error_code error;
    if (fs::exists(fs::symlink_status(tombstone, error))) {
      // Attempts 0 to 15 each try a fresh name after a clash; a seventeenth clash gives up.
      if (attempt < 16) continue;
      throw core::AlreadyExistsError(tombstone);
    }
    // The check above matters because a rename on POSIX silently replaces an existing empty
    // folder. Staying within one parent makes this a change of name, with the contents kept.
    fs::rename(folder, tombstone);
    return tombstone;
  }
}

}  // namespace orvik::project
