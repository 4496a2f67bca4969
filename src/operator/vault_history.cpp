/*
 * Writes project changes as git commits and reads them back as a timeline or as one commit's
 * before and after texts. A commit is built in a temporary index: filled from HEAD, updated for
 * the changed folders, compared with HEAD, committed, and then the real index is reset for those
 * folders. Every git call up to the commit must get the scratch variable, or it would work on the
 * user's own index. Reading relies on one log format and one parser, which both the timeline and
 * the single commit view use.
 */
#include "operator/vault_history.h"

#include <unistd.h>
#include <ctime>
#include <stdexcept>

#include "core/errors.h"
#include "core/quoting.h"
#include "core/random_id.h"
#include "core/utf8.h"
#include "operator/vault_repository.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

// Larger files are listed in a commit's changes without their texts.
constexpr std::size_t DIFF_TEXT_LIMIT = 1024 * 1024;

std::string without_trailing_newlines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Git treats characters such as * and [ in a path as patterns; the literal marker makes a folder
// name match only itself.
std::string literal(const std::string& path) {
  return ":(literal)" + path;
}
std::string excluded(const std::string& path) {
  return ":(exclude,literal)" + path;
}

// The project folders and, inside each, the transcripts left out.
std::vector<std::string> folder_pathspecs(const VaultRepository& repository,
                                          const std::vector<std::string>& folders) {
  std::vector<std::string> specs;
  for (const auto& folder : folders) {
    const std::string path = project_path(repository, folder);
    specs.push_back(literal(path));
    // The exclusion covers everything below .history, since a pathspec naming a folder also
    // matches its contents.
    specs.push_back(excluded(path + "/.history"));
  }
  return specs;
}

std::vector<std::string> with_pathspecs(std::vector<std::string> arguments,
                                        const std::vector<std::string>& specs) {
  // The "--" ends options and revisions, so what follows can only be read as paths.
  arguments.push_back("--");
  arguments.insert(arguments.end(), specs.begin(), specs.end());
  return arguments;
}

// A private index file, removed with whatever lock git left beside it.
class ScratchIndex {
 public:
  // Only the name is made here; the file appears when the real index is copied or git first writes
  // it. The process id and random part keep simultaneous runs apart.
  ScratchIndex()
      : path_(fs::temp_directory_path() / ("orvik-history-" + std::to_string(::getpid()) + "-" +
                                           core::random_hex(12) + ".index")) {}
  // Runs on exceptions too, and the error_code overloads keep a failed removal from throwing
  // during unwinding.
  ~ScratchIndex() {
    std::error_code ignored;
    fs::remove(path_, ignored);
    fs::remove(fs::path(path_.string() + ".lock"), ignored);
  }
  // A copy would delete the file while the other object still used it.
  ScratchIndex(const ScratchIndex&) = delete;
  ScratchIndex& operator=(const ScratchIndex&) = delete;
  std::string variable() const { return "GIT_INDEX_FILE=" + path_.string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The scratch index holds HEAD's tree. It starts as a copy of the real one
// so that git reuses the file times it knows; otherwise the commit would
// read every file of the vault again to learn that none changed.
void start_from_head(const VaultRepository& repository, const fs::path& scratch_file,
                     const std::vector<std::string>& scratch) {
  const std::string real =
      without_trailing_newlines(git_output(repository, {"rev-parse", "--git-path", "index"}));
  // Git may answer relative to the folder it ran in, which is the top: ".git/index" becomes
  // "<top>/.git/index". In a linked work tree the index lies elsewhere, so the path cannot be
  // assumed.
  const fs::path real_file = fs::path(real).is_absolute() ? fs::path(real) : repository.top / real;
  std::error_code missing;
  if (fs::copy_file(real_file, scratch_file, missing) &&
      git(repository, {"read-tree", "-m", "HEAD"}, scratch).succeeded()) {
    return;
  }
  // No real index yet, or one in the middle of a merge.
  fs::remove(scratch_file, missing);
  // Without -m the tree is read into a fresh index, which works where the copy failed; the price
  // is losing the known file times. A failure here throws.
  git_output(repository, {"read-tree", "HEAD"}, scratch);
}

bool has_head(const VaultRepository& repository) {
  return git(repository, {"rev-parse", "--verify", "-q", "HEAD^{commit}"}).succeeded();
}

std::string iso_utc(const std::string& epoch_seconds) {
  // Text that is not a number leaves zero, which prints as 1970-01-01T00:00:00Z rather than
  // failing the whole timeline.
  std::time_t seconds = 0;
  try {
    seconds = static_cast<std::time_t>(std::stoll(epoch_seconds));
  } catch (const std::exception&) {
  }
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    // For the last part `end` is npos, and substr clamps the huge length to the rest of the text.
    // Empty parts are kept: "a,b," split at the comma gives "a", "b" and "", and empty text gives
    // one empty part.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Fields of one commit as the log formats below give them.
constexpr const char* COMMIT_FORMAT = "--format=%x1e%H%x1f%an%x1f%ct%x1f%B%x1f";

// Parses the log's output: per commit, a record separator, four fields each
// ended by a unit separator, then the changed paths (NUL or newline ended).
std::vector<TimelineEntry> parse_log(const std::string& output, const std::string& folder_path) {
  std::vector<TimelineEntry> entries;
  const std::string prefix = folder_path + "/";
  for (const std::string& record : split(output, '\x1e')) {
    const auto fields = split(record, '\x1f');
    // The output starts with a record separator, so the first piece is empty and is dropped here;
    // empty output likewise yields no entries.
    if (fields.size() < 5) continue;
    TimelineEntry entry{
        fields[0], fields[1], iso_utc(fields[2]), without_trailing_newlines(fields[3]), {}};
    // With -z, names end in NUL while git may also put a newline around them. Making them all
    // newlines lets one split handle both, and the empty pieces fail the prefix test below.
    std::string names = fields[4];
    for (char& c : names) {
      if (c == '\0') c = '\n';
    }
    for (const std::string& name : split(names, '\n')) {
      // Paths of other folders are skipped and the rest shortened: "projects/acme/brief.md"
      // becomes "brief.md".
      if (name.starts_with(prefix)) entry.files.push_back(name.substr(prefix.size()));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::string> blob_text(const VaultRepository& repository, const std::string& object,
                                     FileChange& change) {
  // The size is asked first so that a huge blob is never loaded. Exactly 1048576 bytes still
  // passes; one more byte sets `too_large`. An object git cannot find gives no text and sets no
  // flag.
  const auto size_outcome = git(repository, {"cat-file", "-s", object});
  if (!size_outcome.succeeded()) return std::nullopt;
  if (std::stoull(size_outcome.output) > DIFF_TEXT_LIMIT) {
    change.too_large = true;
    return std::nullopt;
  }
  std::string bytes = git_output(repository, {"cat-file", "blob", object});
  // A NUL byte is valid UTF-8, so it needs its own test to count as binary.
  if (!core::is_valid_utf8(bytes) || bytes.find('\0') != std::string::npos) {
    change.binary = true;
    return std::nullopt;
  }
  return bytes;
}

std::string status_name(char status) {
  switch (status) {
    case 'A':
      return "added";
    case 'D':
      return "deleted";
    // Takes in the other letters git can report, such as T for a file that became a symbolic link.
    // Renames do not arrive here because the listing is made with --no-renames.
    default:
      return "modified";
  }
}

}  // namespace

CommitOutcome commit_project_change(const fs::path& vault_root, const ProjectChange& change) {
  const auto repository = find_vault_repository(vault_root);
  if (!repository) return CommitOutcome::no_repository;
  const GitIdentity identity = change_identity(*repository, change.author);
  const bool head = has_head(*repository);

  ScratchIndex index;
  const std::vector<std::string> scratch{index.variable()};
  // In a repository without commits there is no tree to read, and the scratch index starts empty.
  if (head) start_from_head(*repository, index.path(), scratch);

  // Folders still on disk are taken as they are now; a folder that is gone
  // (moved to its tombstone) leaves the index.
  std::vector<std::string> present;
  for (const auto& folder : change.folders) {
    std::error_code ignored;
    if (fs::is_directory(vault_root / "projects" / folder, ignored)) {
      present.push_back(folder);
    } else {
      // --cached touches the index only, and --ignore-unmatch makes a folder that was never
      // committed count as success.
      git_output(*repository,
                 {"rm", "-r", "-q", "--cached", "--ignore-unmatch", "--",
                  literal(project_path(*repository, folder))},
                 scratch);
    }
  }
  if (!present.empty()) {
    git_output(*repository, with_pathspecs({"add", "-A"}, folder_pathspecs(*repository, present)),
               scratch);
  }

  // diff-index --quiet answers by exit status: 0 for no difference, 1 for some. Before the first
  // commit there is no HEAD to compare with, so a non-empty file list stands for a change.
  const auto difference =
      head ? git(*repository, {"diff-index", "--cached", "--quiet", "HEAD", "--"}, scratch)
           : git(*repository, {"ls-files", "-z"}, scratch);
  if (head && difference.succeeded()) return CommitOutcome::unchanged;
  if (!head && difference.succeeded() && difference.output.empty()) return CommitOutcome::unchanged;
  // Any status other than 1 is a real git error, not a difference, and must not lead to a commit.
  if (head && (difference.failure || difference.exit_status != 1)) {
    throw core::Error("git diff-index: " + difference.explanation());
  }

  // Verbatim stops git from trimming or collapsing blank lines in the text. Each -m becomes a
  // paragraph of its own, so the subject stays apart from the body.
  std::vector<std::string> commit{"commit", "-q", "--cleanup=verbatim", "-m", change.subject};
  if (!change.body.empty()) {
    commit.push_back("-m");
    commit.push_back(change.body);
  }
  std::vector<std::string> environment = scratch;
  environment.insert(environment.end(), identity.environment.begin(), identity.environment.end());
  // Hooks run: a team's pre-commit or commit-msg rules apply to these commits too.
  git_output(*repository, std::move(commit), environment, std::chrono::seconds(60));

  // The real index learns the committed state of these paths only, so the
  // user's `git status` does not show them as staged the other way round.
  const auto refreshed = git(
      *repository, with_pathspecs({"reset", "-q"}, folder_pathspecs(*repository, change.folders)));
  // The commit already exists at this point, so the message says so; only the real index is left
  // behind.
  if (!refreshed.succeeded()) {
    throw core::Error("Recorded the commit, but could not refresh git's index: " +
                      refreshed.explanation());
  }
  return CommitOutcome::committed;
}

std::vector<TimelineEntry> project_timeline(const fs::path& vault_root, const std::string& slug,
                                            std::size_t limit) {
  const auto repository = find_vault_repository(vault_root);
  // `git log HEAD` fails in a repository without commits, which would throw; such a project simply
  // has an empty timeline.
  if (!repository || !has_head(*repository)) return {};
  const std::string folder = project_path(*repository, slug);
  const std::string output =
      git_output(*repository, {"log", "-z", "--name-only", "--no-renames", COMMIT_FORMAT, "-n",
                               std::to_string(limit), "HEAD", "--", literal(folder)});
  return parse_log(output, folder);
}

CommitChanges project_commit(const fs::path& vault_root, const std::string& slug,
                             const std::string& commit) {
  if (!is_commit_id(commit) || commit.starts_with('-')) {
    throw core::InvalidInputError("Invalid commit id " + core::quote_value(commit) +
                                  ": expected 7 to 40 hexadecimal digits");
  }
  const auto not_found = [&] {
    return core::NotFoundError(fs::path(commit), "Commit " + core::quote_value(commit) +
                                                     " not found in the timeline of " +
                                                     core::quote_value(slug));
  };
  const auto repository = find_vault_repository(vault_root);
  if (!repository) throw not_found();
  // Expands a short id to the full one that the comparison below needs. An ambiguous short id
  // fails here and reads as not found.
  const auto resolved = git(*repository, {"rev-parse", "--verify", "-q", commit + "^{commit}"});
  if (!resolved.succeeded()) throw not_found();
  const std::string full = without_trailing_newlines(resolved.output);
  const std::string folder = project_path(*repository, slug);

  const auto entries =
      parse_log(git_output(*repository, {"log", "-z", "--name-only", "--no-renames", COMMIT_FORMAT,
                                         "-n", "1", full, "--", literal(folder)}),
                folder);
  // The log walks back from `full` to the newest commit touching the folder. If `full` itself did
  // not touch it, an older commit comes out, and the differing id shows that.
  if (entries.empty() || entries.front().commit != full) throw not_found();

  CommitChanges changes{entries.front(), {}};
  // A root commit has no parent to read earlier texts from; --root below makes diff-tree list its
  // files as added instead of printing nothing.
  const bool has_parent = git(*repository, {"rev-parse", "--verify", "-q", full + "^"}).succeeded();
  const std::string listing =
      git_output(*repository, {"diff-tree", "-r", "-z", "--no-renames", "--no-commit-id",
                               "--name-status", "--root", full, "--", literal(folder)});
  const auto fields = split(listing, '\0');
  // Fields come in pairs of status and path: "M", "a", "A", "b" and a last empty part make five,
  // so i takes 0 and 2 and the empty part is never paired.
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    if (fields[i].empty()) continue;
    const std::string& path = fields[i + 1];
    FileChange file;
    file.path = path.substr(folder.size() + 1);
    file.status = status_name(fields[i].front());
    // Both sides share `file`, so one side being binary or too large marks the whole change even
    // when the other side has a text.
    if (file.status != "added" && has_parent)
      file.before = blob_text(*repository, full + "^:" + path, file);
    if (file.status != "deleted") file.after = blob_text(*repository, full + ":" + path, file);
    changes.files.push_back(std::move(file));
  }
  return changes;
}

}  // namespace orvik::operator_app
