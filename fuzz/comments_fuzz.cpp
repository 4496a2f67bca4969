// The comments file on any bytes: reading never fails except on text that is
// not UTF-8; a rewrite keeps every thread as read (the rewritten thread loses
// only a resolution it no longer has); rewriting what was written changes
// nothing, byte for byte.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "fuzz_support.h"
#include "project/comments_model.h"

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
  if (read.empty()) return 0;

  const std::vector<project::Thread> once = rewrite(read);
  fuzz::check(once.size() == read.size(), "a rewrite changed the number of threads");
  for (std::size_t i = 0; i < read.size(); ++i) {
    project::Thread expected = read[i];
    if (i == 0) {
      expected.resolved_at = once[i].resolved_at;
      expected.resolved_by = once[i].resolved_by;
    }
    fuzz::check(once[i] == expected, "a rewrite changed a thread");
  }
  const std::string written = read_bytes(file);
  const std::vector<project::Thread> twice = rewrite(once);
  fuzz::check(twice == once, "a second rewrite changed a thread");
  fuzz::check(read_bytes(file) == written, "a second rewrite changed the file");
  return 0;
}
