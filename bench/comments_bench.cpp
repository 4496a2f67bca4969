// Reading and rewriting a project's comments.md of 5,000 threads, and one
// pathological hand-edited line. Run: build/release/bench/comments_bench
// After the Google Benchmark figures it prints the listing (as the endpoint
// built it before, as it writes it now, and through HTTP), a reply and a new
// thread against a plain read + write + rename of the same file, timed in
// the same run; `--benchmark_filter=NONE` prints only those.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/json_text.h"
#include "operator/app.h"
#include "operator/comment_answers.h"
#include "project/comments_model.h"
#include "project/comments_splice.h"
#include "project/project_model.h"
#include "setup/onboarding.h"
#include "support/http_client_for_tests.h"
#include "support/running_operator.h"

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
    thread.id = project::detail::_make_id_from_stamp("c", at);
    thread.author = "Reviewer " + std::to_string(i % 7);
    thread.created = project::detail::_iso_z(at);
    thread.body = "Please check paragraph " + std::to_string(i) +
                  ".\nThe figures in the second table do not add up.\n"
                  "> As the client wrote: keep it short.";
    if (i % 3 == 0) thread.stage = "stg::02-draft";
    if (i % 4 == 0) thread.file = "spec.md";
    if (i % 5 == 0) {
      thread.status = project::CommentStatus::resolved;
      thread.resolved_by = "Sam Reviewer";
      thread.resolved_at = project::detail::_iso_z(at + std::chrono::hours{1});
    }
    if (i % 2 == 0) {
      thread.replies.push_back({project::detail::_make_id_from_stamp("r", at), thread.id, "Author",
                                project::detail::_iso_z(at),
                                "Fixed in the revised version.\n\nThanks."});
    }
    if (i > 0) text += "\n---\n\n";
    text += project::detail::_format_thread(thread);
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

// One reply to a thread in the middle of the file.
BENCHMARK_DEFINE_F(CommentsFile, Reply5000Threads)(benchmark::State& state) {
  const auto threads = project::read_comments(dir_);
  const std::string id = threads[threads.size() / 2].id;
  for (auto _ : state) project::add_reply(dir_, id, "Noted, thanks.", "Author");
}
BENCHMARK_REGISTER_F(CommentsFile, Reply5000Threads)->Unit(benchmark::kMillisecond);

// Median wall time of `repeat` calls, in milliseconds.
template <class Work>
double median_ms(int repeat, Work&& work) {
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) {
    const auto started = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The listing's answer as the endpoint built it before: a JSON tree of every
// thread, then its one-line text.
std::string listing_through_a_tree(const fs::path& dir) {
  const auto optional = [](const std::optional<std::string>& text) {
    return text ? core::Json(*text) : core::Json(nullptr);
  };
  core::Json threads = core::Json::array();
  for (const auto& thread : project::read_comments(dir)) {
    core::Json replies = core::Json::array();
    for (const auto& reply : thread.replies) {
      replies.push_back(core::Json{{"id", reply.id},
                                   {"parent", reply.parent},
                                   {"author", reply.author},
                                   {"created", reply.created},
                                   {"body", reply.body}});
    }
    threads.push_back(core::Json{{"id", thread.id},
                                 {"status", std::string(project::to_string(thread.status))},
                                 {"stage", optional(thread.stage)},
                                 {"file", optional(thread.file)},
                                 {"author", thread.author},
                                 {"created", thread.created},
                                 {"body", thread.body},
                                 {"resolved_at", optional(thread.resolved_at)},
                                 {"resolved_by", optional(thread.resolved_by)},
                                 {"replies", std::move(replies)}});
  }
  return core::dump_json_line(threads);
}

// The listing's answer as it is written now.
std::string listing_as_text(const fs::path& dir) { return operator_app::comment_listing_json(dir); }

// A vault of one project "p" and the operator's configuration beside it.
fs::path make_vault(const fs::path& root) {
  const fs::path vault = root / "vault";
  project::create_project(vault, "p", "Client", "stg::01-intake", "brief@v1");
  setup::write_config({"/bin/true", vault, "Bench", std::nullopt, std::nullopt}, root / "config.json");
  return vault / "projects" / "p";
}

// Each row against the cheapest way to touch the file at all: read it, write
// a temporary sibling and rename it into place.
void report_ratios() {
  const fs::path root = make_temp_root();
  const fs::path dir = make_vault(root);
  const fs::path file = dir / project::COMMENTS_FILENAME;
  const std::string sample = sample_file(kThreads);
  write_text(file, sample);
  const std::string id = project::read_comments(dir)[kThreads / 2].id;
  if (listing_as_text(dir) != listing_through_a_tree(dir)) std::printf("\nTHE LISTING'S BYTES DIFFER\n");
  constexpr int kRepeat = 41;
  const auto plain_round = [&] {
    const std::string text = core::read_text_file(file);
    core::atomic_write_text(file, text, ".bench.tmp");
  };
  const double plain = median_ms(kRepeat, plain_round);
  const double read = median_ms(kRepeat, [&] { benchmark::DoNotOptimize(project::read_comments(dir)); });
  const double tree = median_ms(kRepeat, [&] { benchmark::DoNotOptimize(listing_through_a_tree(dir)); });
  const double text = median_ms(kRepeat, [&] { benchmark::DoNotOptimize(listing_as_text(dir)); });
  // As the server runs it: on a thread of its own, the memory given back
  // (malloc_trim) after each answer, so that each round touches fresh pages.
  double trimmed = 0;
  std::thread([&] {
    trimmed = median_ms(kRepeat, [&] {
      benchmark::DoNotOptimize(listing_as_text(dir));
      ::malloc_trim(0);
    });
  }).join();
  // Through the server, and the same bytes as a project file from the same
  // server: what carrying the answer costs on this machine.
  write_text(dir / "answer.md", listing_as_text(dir));
  double http = 0;
  double http_file = 0;
  {
    const orvik::testing::RunningApp running(
        operator_app::create_app(std::nullopt, operator_app::AppOptions{root / "config.json"}));
    orvik::testing::HttpConnection connection(running.port());
    const auto get = [&](const char* target) {
      connection.send_request("GET", target);
      const auto reply = connection.read_reply();
      if (reply.status != 200) std::printf("%s answered %d\n", target, reply.status);
    };
    http = median_ms(kRepeat, [&] { get("/api/projects/p/comments"); });
    http_file = median_ms(kRepeat, [&] { get("/api/projects/p/files/answer.md"); });
  }
  // The first reply rewrites the hand-made file whole; later ones splice.
  const double reply = median_ms(kRepeat, [&] { project::add_reply(dir, id, "Noted, thanks.", "Author"); });
  const double whole = median_ms(kRepeat, [&] {
    project::comments_detail::forget_written();
    project::add_reply(dir, id, "Noted, thanks.", "Author");
  });
  // A new thread each round, on the file of the last round; the rounds add
  // 41 threads to the 5,000.
  write_text(file, sample);
  project::comments_detail::forget_written();
  const double added = median_ms(kRepeat, [&] { project::add_thread(dir, "One more remark.", "Author"); });
  const double plain_again = median_ms(kRepeat, plain_round);
  std::printf("\ncomments.md of %d threads (%.0f KiB), median of %d rounds:\n", kThreads,
              static_cast<double>(sample.size()) / 1024.0, kRepeat);
  std::printf("  plain read + write + rename      %7.2f ms  (baseline; %.2f ms at the end)\n", plain, plain_again);
  std::printf("  read the threads                 %7.2f ms  %5.1fx\n", read, read / plain);
  std::printf("  listing through a JSON tree      %7.2f ms  %5.1fx  (the endpoint before)\n", tree, tree / plain);
  std::printf("  listing written as text          %7.2f ms  %5.1fx\n", text, text / plain);
  std::printf("  the same, memory given back       %7.2f ms  %5.1fx  (on a thread, malloc_trim after each)\n", trimmed,
              trimmed / plain);
  std::printf("  GET /api/projects/p/comments     %7.2f ms  %5.1fx  (%.1fx the same bytes as a file: %.2f ms)\n", http,
              http / plain, http / http_file, http_file);
  std::printf("  add a reply                      %7.2f ms  %5.1fx\n", reply, reply / plain);
  std::printf("  add a reply, rewritten whole     %7.2f ms  %5.1fx\n", whole, whole / plain);
  std::printf("  add a thread                     %7.2f ms  %5.1fx\n", added, added / plain);
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report_ratios();
  return 0;
}
