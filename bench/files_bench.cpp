// What flushing costs a write the translator waits for: replacing a small
// file through a temporary sibling and a rename, with the file and its folder
// flushed to the disk (as the operator does) and without (the old way), and
// an appended notes block. The figures depend wholly on the disk under the
// temporary folder; run on the vault's disk with TMPDIR pointing there.
// Run: build/release/bench/files_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files.h"

namespace fs = std::filesystem;

namespace {

fs::path make_temp_root() {
  std::string pattern = (fs::temp_directory_path() / "orvik-bench-XXXXXX").string();
  return fs::path(::mkdtemp(pattern.data()));
}

const std::string kContent = std::string(4000, 'x') + "\n";

// The replacement without any flush, for comparison.
void unflushed_replace(const fs::path& path, const std::string& content) {
  const fs::path temp = path.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, content.data(), content.size()) < 0) std::abort();
  ::close(fd);
  ::rename(temp.c_str(), path.c_str());
}

void BM_ReplaceFlushed(benchmark::State& state) {
  const fs::path root = make_temp_root();
  for (auto _ : state) orvik::core::atomic_write_text(root / "comments.md", kContent);
  fs::remove_all(root);
}
BENCHMARK(BM_ReplaceFlushed)->Unit(benchmark::kMicrosecond);

void BM_ReplaceUnflushed(benchmark::State& state) {
  const fs::path root = make_temp_root();
  for (auto _ : state) unflushed_replace(root / "comments.md", kContent);
  fs::remove_all(root);
}
BENCHMARK(BM_ReplaceUnflushed)->Unit(benchmark::kMicrosecond);

void BM_AppendFlushed(benchmark::State& state) {
  const fs::path root = make_temp_root();
  const std::string block = "\n\nA pasted block of notes, a line or two long.\n";
  for (auto _ : state) orvik::core::append_text(root / "notes.md", block);
  fs::remove_all(root);
}
BENCHMARK(BM_AppendFlushed)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
