// Reading and rewriting a project's comments.md of 5,000 threads, and one
// pathological hand-edited line. Run: build/release/bench/comments_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "project/comments_model.h"

namespace fs = std::filesystem;
using namespace orvik;

namespace {

constexpr int kThreads = 5000;

fs::path make_temp_root() {
  std::string pattern = (fs::temp_directory_path() / "orvik-bench-XXXXXX").string();
  return fs::path(::mkdtemp(pattern.data()));
}

void write_text(const fs::path& path, const std::string& text) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
}

// A busy project's file: some threads anchored to a stage or a file, some
// resolved, half with a reply, bodies of a few lines with a quote in them.
std::string sample_file(int count) {
  const core::SystemTime start = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2};
  std::string text;
  for (int i = 0; i < count; ++i) {
    const core::SystemTime at = start + std::chrono::minutes{i};
    project::Thread thread;
    thread.id = project::_make_id_from_stamp("c", at);
    thread.author = "Reviewer " + std::to_string(i % 7);
    thread.created = project::_iso_z(at);
    thread.body = "Please check paragraph " + std::to_string(i) +
                  ".\nThe figures in the second table do not add up.\n"
                  "> As the client wrote: keep it short.";
    if (i % 3 == 0) thread.stage = "stg::02-draft";
    if (i % 4 == 0) thread.file = "spec.md";
    if (i % 5 == 0) {
      thread.status = project::CommentStatus::resolved;
      thread.resolved_by = "Sam Reviewer";
      thread.resolved_at = project::_iso_z(at + std::chrono::hours{1});
    }
    if (i % 2 == 0) {
      thread.replies.push_back({project::_make_id_from_stamp("r", at), thread.id, "Author",
                                project::_iso_z(at), "Fixed in the revised version.\n\nThanks."});
    }
    if (i > 0) text += "\n---\n\n";
    text += project::_format_thread(thread);
  }
  return text;
}

class CommentsFile : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    dir_ = make_temp_root();
    text_ = sample_file(kThreads);
    write_text(dir_ / project::COMMENTS_FILENAME, text_);
  }
  void TearDown(const benchmark::State&) override { fs::remove_all(dir_); }

 protected:
  fs::path dir_;
  std::string text_;
};

BENCHMARK_DEFINE_F(CommentsFile, Read5000Threads)(benchmark::State& state) {
  for (auto _ : state) {
    auto threads = project::read_comments(dir_);
    benchmark::DoNotOptimize(threads.data());
  }
  state.SetItemsProcessed(state.iterations() * kThreads);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text_.size()));
  state.counters["file_kib"] = static_cast<double>(text_.size()) / 1024.0;
}
BENCHMARK_REGISTER_F(CommentsFile, Read5000Threads)->Unit(benchmark::kMillisecond);

// One status change: read the whole file, rewrite it through a temporary
// sibling and rename it into place.
BENCHMARK_DEFINE_F(CommentsFile, Rewrite5000Threads)(benchmark::State& state) {
  const std::string last_id = project::read_comments(dir_).back().id;
  bool resolve = true;
  for (auto _ : state) {
    project::set_status(dir_, last_id,
                        resolve ? project::CommentStatus::resolved : project::CommentStatus::open,
                        "Sam Reviewer");
    resolve = !resolve;
  }
  state.SetItemsProcessed(state.iterations() * kThreads);
}
BENCHMARK_REGISTER_F(CommentsFile, Rewrite5000Threads)->Unit(benchmark::kMillisecond);

// A 1 MB line of id comments that never close must not make reading slow.
void ReadUnclosedIdComments(benchmark::State& state) {
  const fs::path dir = make_temp_root();
  std::string line = "- [ ] **A** · 2026-03-02 09:15 ";
  while (line.size() < (1u << 20)) line += "<!--c-";
  write_text(dir / project::COMMENTS_FILENAME, line + "\n");
  for (auto _ : state) benchmark::DoNotOptimize(project::read_comments(dir));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
  fs::remove_all(dir);
}
BENCHMARK(ReadUnclosedIdComments)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
