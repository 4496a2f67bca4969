// Workflow folders and front-matter parsing against plain reads of the same
// bytes. Run: build/release/bench/workflow_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "core/files.h"
#include "core/front_matter.h"
#include "workflow/workflow_io.h"

namespace fs = std::filesystem;
using namespace orvik;

namespace {

// Each call makes a new folder, so benchmarks cannot see each other's files. The caller removes
// it.
fs::path make_temp_root() {
  std::string pattern = (fs::temp_directory_path() / "orvik-bench-XXXXXX").string();
  return fs::path(::mkdtemp(pattern.data()));
}

// Dates and texts are fixed, so the same id and stage count give the same workflow each time, and
// the parsing and plain-read benchmarks work on equal input.
workflow::Workflow sample_workflow(const std::string& id, int stage_count) {
  workflow::Workflow wf;
  wf.id = id;
  wf.name = "Sample " + id;
  wf.description = "A workflow used for measuring.";
  wf.created = core::Date{2024, 1, 2};
  wf.updated = core::DateTime{core::Date{2024, 1, 3}, 9, 30, 0};
  for (int i = 0; i < stage_count; ++i) {
    workflow::Stage s;
    s.name = "Stage " + std::to_string(i);
    s.goal = "Produce part " + std::to_string(i);
    // The filler makes each prompt about 2 KB; the two placeholders use the names of the operator
    // inputs below.
    s.prompt = std::string(2000, 'x') + "\n\nUse {{client_name}} and {{topic}}.";
    s.operator_inputs = {{"", "client_name", "Client", workflow::InputType::short_text, true, {}},
                         {"", "topic", "Topic", workflow::InputType::select, false, {"a", "b", "c"}}};
    s.artifact_inputs = {"brief.md"};
    s.artifact_outputs = {"part-" + std::to_string(i) + ".md"};
    // Every fifth stage is a gate: 6 of 30 stages, the last of 5, and none in a single-stage
    // workflow.
    s.gate = i % 5 == 4;
    wf.stages.push_back(s);
  }
  return wf;
}

// All file contents of a folder, read without parsing.
std::size_t read_all_bytes(const fs::path& folder) {
  std::size_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // The walk also yields subfolders, which have no bytes to read.
    if (entry.is_regular_file()) total += core::read_file_bytes(entry.path()).size();
  }
  return total;
}

void BM_LoadWorkflow30Stages(benchmark::State& state) {
  const fs::path root = make_temp_root();
  workflow::save_workflow(root, sample_workflow("sample", 30));
  // Only the loop is timed. The library may call the whole function several times while it settles
  // on an iteration count, so each call builds and removes its own folder.
  for (auto _ : state) benchmark::DoNotOptimize(workflow::load_workflow(root / "workflows" / "sample"));
  fs::remove_all(root);
}
BENCHMARK(BM_LoadWorkflow30Stages)->Unit(benchmark::kMicrosecond);

// Same folder contents and unit as the loading benchmark, so the difference between the two is the
// cost of parsing and building the workflow.
void BM_PlainReadWorkflow30Stages(benchmark::State& state) {
  const fs::path root = make_temp_root();
  workflow::save_workflow(root, sample_workflow("sample", 30));
  for (auto _ : state) benchmark::DoNotOptimize(read_all_bytes(root / "workflows" / "sample"));
  fs::remove_all(root);
}
BENCHMARK(BM_PlainReadWorkflow30Stages)->Unit(benchmark::kMicrosecond);

void BM_ListWorkflows500(benchmark::State& state) {
  const fs::path root = make_temp_root();
  // Distinct ids give 500 separate folders with 2,500 stages in all.
  for (int i = 0; i < 500; ++i) workflow::save_workflow(root, sample_workflow("wf-" + std::to_string(i), 5));
  for (auto _ : state) benchmark::DoNotOptimize(workflow::list_workflows(root));
  fs::remove_all(root);
}
BENCHMARK(BM_ListWorkflows500)->Unit(benchmark::kMillisecond);

void BM_PlainRead500Workflows(benchmark::State& state) {
  const fs::path root = make_temp_root();
  for (int i = 0; i < 500; ++i) workflow::save_workflow(root, sample_workflow("wf-" + std::to_string(i), 5));
  // Reads everything under workflows/, whether or not the listing above needs to open it.
  for (auto _ : state) benchmark::DoNotOptimize(read_all_bytes(root / "workflows"));
  fs::remove_all(root);
}
BENCHMARK(BM_PlainRead500Workflows)->Unit(benchmark::kMillisecond);

std::string sample_document() {
  const auto wf = sample_workflow("sample", 1);
  // Uses the library's own stage serializer, so the parser is measured on a stage document with
  // its long prompt rather than a toy header.
  return workflow::detail::_serialize_stage(wf.stages[0]);
}

void BM_ParseFrontMatter(benchmark::State& state) {
  const std::string text = sample_document();
  // Works on text in memory, so no file access is included.
  for (auto _ : state) benchmark::DoNotOptimize(core::parse_front_matter(text));
  // Iterations times document size lets the library report bytes per second. It is set after the
  // loop, when the iteration count is final.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFrontMatter);

void BM_ReadFrontMatterFile(benchmark::State& state) {
  const fs::path root = make_temp_root();
  const std::string text = sample_document();
  core::atomic_write_text(root / "doc.md", text);
  // Reads and parses on every pass; compare it with the parse alone above and the plain read
  // below.
  for (auto _ : state) benchmark::DoNotOptimize(core::read_front_matter_file(root / "doc.md"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  fs::remove_all(root);
}
BENCHMARK(BM_ReadFrontMatterFile);

void BM_PlainReadFile(benchmark::State& state) {
  const fs::path root = make_temp_root();
  const std::string text = sample_document();
  core::atomic_write_text(root / "doc.md", text);
  // The floor for the previous benchmark: the same document, read without parsing.
  for (auto _ : state) benchmark::DoNotOptimize(core::read_file_bytes(root / "doc.md"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  fs::remove_all(root);
}
BENCHMARK(BM_PlainReadFile);

}  // namespace

// Supplies main, which runs the benchmarks registered above and accepts the library's command-line
// flags, such as a name filter.
BENCHMARK_MAIN();
