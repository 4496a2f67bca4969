// The comments file on any bytes: reading never fails except on text that is
// not UTF-8; the listing's one-pass reader sees the same threads as the
// whole-file reader; a rewrite keeps every thread as read (the rewritten thread loses
// only a resolution it no longer has; a repeated or unwritable id is replaced
// by a fresh one, so ids are unique afterwards; a thread written anew shows its
// times to the minute, so a hand-written second is dropped then); rewriting what
// was written changes nothing, byte for byte.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/errors.h"
#include "fuzz_support.h"
#include "project/comments_model.h"
#include "project/comments_reader.h"

using namespace orvik;
namespace fs = std::filesystem;

namespace {

const fs::path& project_folder() {
  static const fs::path folder = [] {
    const fs::path made = fs::temp_directory_path() / ("orvik-comments-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(made);
    return made;
  }();
  return folder;
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_bytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Rewrites the file through a change that keeps the first thread's status.
std::vector<project::Thread> rewrite(const std::vector<project::Thread>& threads) {
  const project::Thread& first = threads.front();
  const auto at = core::SystemTime(std::chrono::seconds(1'767'225'600));
  project::set_status(project_folder(), first.id, first.status, "fuzz", at);
  return project::read_comments(project_folder());
}

void print(const char* label, const project::Thread& thread) {
  std::fprintf(stderr, "%s: id=%s status=%d stage=%s file=%s author=%s created=%s resolved=%s/%s replies=%zu\nbody=[%s]\n",
               label, thread.id.c_str(), static_cast<int>(thread.status), thread.stage.value_or("-").c_str(),
               thread.file.value_or("-").c_str(), thread.author.c_str(), thread.created.c_str(),
               thread.resolved_at.value_or("-").c_str(), thread.resolved_by.value_or("-").c_str(),
               thread.replies.size(), thread.body.c_str());
  for (const auto& reply : thread.replies) {
    std::fprintf(stderr, "  reply id=%s parent=%s author=%s created=%s body=[%s]\n", reply.id.c_str(),
                 reply.parent.c_str(), reply.author.c_str(), reply.created.c_str(), reply.body.c_str());
  }
}

// A thread or reply written anew carries its time as the display form shows it
// (hours and minutes); one kept as it was keeps its seconds.
void take_written_time(std::string& expected, const std::string& actual) {
  if (expected != actual &&
      project::detail::_parse_date(project::detail::_format_date(expected)) == actual)
    expected = actual;
}

void check_same(const project::Thread& expected, const project::Thread& actual, const char* what) {
  if (expected == actual) return;
  print("before", expected);
  print("after", actual);
  fuzz::fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path file = project_folder() / project::COMMENTS_FILENAME;
  write_bytes(file, fuzz::as_text(data, size));
  std::vector<project::Thread> read;
  try {
    read = project::read_comments(project_folder());
  } catch (const core::InvalidInputError&) {
    return 0;  // not UTF-8
  }
  std::vector<project::Thread> visited;
  project::for_each_thread(project_folder(), [&](const project::Thread& thread) { visited.push_back(thread); });
  fuzz::check(visited.size() == read.size(), "the one-pass reader found another number of threads");
  for (std::size_t i = 0; i < read.size() && i < visited.size(); ++i) {
    check_same(read[i], visited[i], "the one-pass reader read a thread differently");
  }
  if (read.empty()) return 0;

  const std::vector<project::Thread> once = rewrite(read);
  if (once.size() != read.size()) {
    for (const auto& thread : read) print("before", thread);
    for (const auto& thread : once) print("after", thread);
    fuzz::fail("a rewrite changed the number of threads");
  }
  for (std::size_t i = 0; i < read.size(); ++i) {
    project::Thread expected = read[i];
    expected.id = once[i].id;
    take_written_time(expected.created, once[i].created);
    for (std::size_t r = 0; r < expected.replies.size() && r < once[i].replies.size(); ++r) {
      expected.replies[r].id = once[i].replies[r].id;
      expected.replies[r].parent = once[i].replies[r].parent;
      take_written_time(expected.replies[r].created, once[i].replies[r].created);
    }
    if (expected.resolved_at && once[i].resolved_at) take_written_time(*expected.resolved_at, *once[i].resolved_at);
    if (i == 0) {
      expected.resolved_at = once[i].resolved_at;
      expected.resolved_by = once[i].resolved_by;
    }
    check_same(expected, once[i], "a rewrite changed a thread");
  }
  std::set<std::string> ids;
  for (const auto& thread : once) fuzz::check(ids.insert(thread.id).second, "two threads share an id after a rewrite");
  const std::string written = read_bytes(file);
  const std::vector<project::Thread> twice = rewrite(once);
  fuzz::check(twice.size() == once.size(), "a second rewrite changed the number of threads");
  for (std::size_t i = 0; i < once.size(); ++i) check_same(once[i], twice[i], "a second rewrite changed a thread");
  fuzz::check(read_bytes(file) == written, "a second rewrite changed the file");
  return 0;
}
