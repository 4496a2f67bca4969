// Pins and project workflow loading against plain reads of the same files.
// Run: build/release/bench/resolver_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "core/files.h"
#include "project/project_pins.h"
#include "project/project_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_resolver.h"
#include "workflow/workflow_versioning.h"

namespace fs = std::filesystem;
using namespace orvik;

namespace {

// A throwaway vault on disk: one published workflow of twelve stages and the given number of
// projects that refer to it. Each benchmark builds its own before its timed loop, so the setup
// stays out of the measured time.
struct Vault {
  fs::path root;
  explicit Vault(int projects) {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string rather than
    // a constant.
    std::string pattern = (fs::temp_directory_path() / "orvik-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    workflow::Workflow wf;
    wf.id = "acme";
    wf.name = "Acme";
    wf.created = core::Date{2024, 1, 2};
    wf.updated = core::DateTime{core::Date{2024, 1, 3}, 9, 30, 0};
    for (int i = 0; i < 12; ++i) {
      workflow::Stage s;
      s.name = "Stage " + std::to_string(i);
      // Twelve prompts of 1,500 characters give the workflow about 18 KB of text to read.
      s.prompt = std::string(1500, 'p');
      s.operator_inputs = {{"", "client", "Client", workflow::InputType::short_text, true, {}}};
      wf.stages.push_back(s);
    }
    // Saving comes first because publish works on the workflow's folder on disk, not on the object
    // in memory.
    workflow::save_workflow(root, wf);
    workflow::publish(root / "workflows" / "acme");
    for (int i = 0; i < projects; ++i) {
      const fs::path dir = root / "projects" / ("project-" + std::to_string(i));
      fs::create_directories(dir);
      // Every tenth project, starting with project-0, refers to v1 and the others to the draft.
      // With 10,000 projects that makes 1,000 on v1; with one project, the only one is on v1.
      core::atomic_write_text(dir / "index.md",
                              "---\nslug: project-" + std::to_string(i) +
                                  "\nclient: Client\nworkflow_ref: acme@" +
                                  (i % 10 == 0 ? "v1" : "draft") +
                                  "\nphase: stg::01-stage-0\nphase_entered: 2024-01-02\n---\n\n# Notes\n");
    }
    // The override goes to project-0, which is on v1 whatever the number of projects, so a vault
    // of one project still has it.
    workflow::save_override(root / "projects" / "project-0", "v1", "stg::02-stage-1",
                            core::Mapping{{"goal", "Sharper"}});
  }
  ~Vault() { fs::remove_all(root); }
};

// Looks for the 1,000 projects on v1 among 10,000.
void BM_PinnedProjects10k(benchmark::State& state) {
  Vault vault(10000);
  for (auto _ : state) benchmark::DoNotOptimize(project::pinned_projects(vault.root, "acme", "v1"));
}
BENCHMARK(BM_PinnedProjects10k)->Unit(benchmark::kMillisecond);

void BM_PlainReadIndexes10k(benchmark::State& state) {
  Vault vault(10000);
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& entry : fs::directory_iterator(vault.root / "projects")) {
      total += core::read_file_bytes(entry.path() / "index.md").size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_PlainReadIndexes10k)->Unit(benchmark::kMillisecond);

void BM_LoadForProject(benchmark::State& state) {
  Vault vault(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        project::load_for_project(vault.root / "projects" / "project-0", vault.root));
  }
}
BENCHMARK(BM_LoadForProject)->Unit(benchmark::kMicrosecond);

// The baseline for BM_LoadForProject: the project's index and overrides, then each file under the
// published v1.
void BM_PlainReadProjectWorkflowFiles(benchmark::State& state) {
  Vault vault(1);
  for (auto _ : state) {
    std::size_t total = core::read_file_bytes(vault.root / "projects" / "project-0" / "index.md").size();
    total += core::read_file_bytes(vault.root / "projects" / "project-0" / "workflow.overrides.md").size();
    // The walk also yields subfolders, which have no bytes to read and are skipped.
    for (const auto& entry : fs::recursive_directory_iterator(vault.root / "workflows" / "acme" / "versions" / "v1")) {
      if (entry.is_regular_file()) total += core::read_file_bytes(entry.path()).size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_PlainReadProjectWorkflowFiles)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
