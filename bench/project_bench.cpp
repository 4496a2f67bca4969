// Listing project folders (the plain listing and the listing's own read)
// against a plain read of the same index files, so that the cost of parsing
// and checking can be read off as a ratio.
// Run: build/release/bench/project_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/files.h"
#include "project/project_listing.h"
#include "project/project_model.h"

namespace fs = std::filesystem;
using namespace orvik;

namespace {

// An index as a project carries it after a few stages: pinned workflow,
// stored inputs, a last event and a short body.
std::string sample_index(int number) {
  const std::string n = std::to_string(number);
  const std::string day = std::to_string(10 + number % 18);
  return "---\ntags:\n- ai-translator-project\nclient: Client " + n +
         "\nphase: stg::03-draft\nphase_entered: '2025-03-" + day +
         "'\nopen_gaps: 0\nopen_cycles: 0\nworkflow_ref: brief@v2\n"
         "last_event: Intake reviewed\nstage_inputs:\n  stg::01-intake:\n"
         "    client_name: Client " +
         n +
         "\n    topic: Tax law\n  stg::02-scope:\n"
         "    depth: detailed\n---\n\n# Client " +
         n + "\n\nNotes kept by hand.\n";
}

// One vault per size, built on first use and removed at exit, so that
// repeated runs of a benchmark do not rebuild thousands of folders.
class Vaults {
 public:
  ~Vaults() {
    for (const auto& [count, root] : roots_) fs::remove_all(root);
  }

  const fs::path& with_projects(int count) {
    auto found = roots_.find(count);
    if (found != roots_.end()) return found->second;
    std::string pattern = (fs::temp_directory_path() / "orvik-bench-XXXXXX").string();
    const fs::path root(::mkdtemp(pattern.data()));
    for (int i = 0; i < count; ++i) {
      const fs::path folder = root / "projects" / ("project-" + std::to_string(i));
      fs::create_directories(folder);
      core::atomic_write_text(folder / "index.md", sample_index(i));
    }
    return roots_.emplace(count, root).first->second;
  }

 private:
  std::map<int, fs::path> roots_;
};

Vaults& vaults() {
  static Vaults instance;
  return instance;
}

void BM_ListProjects(benchmark::State& state) {
  const fs::path& root = vaults().with_projects(static_cast<int>(state.range(0)));
  std::size_t listed = 0;
  for (auto _ : state) {
    auto projects = project::list_projects(root);
    listed = projects.size();
    benchmark::DoNotOptimize(projects);
  }
  state.counters["projects"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListProjects)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The listing's own read: one open projects folder, the quick member
// reader, and the overlay looked for in each folder.
void BM_ListListedProjects(benchmark::State& state) {
  const fs::path& root = vaults().with_projects(static_cast<int>(state.range(0)));
  std::size_t listed = 0;
  for (auto _ : state) {
    auto projects = project::list_listed_projects(root);
    listed = projects.size();
    benchmark::DoNotOptimize(projects);
  }
  state.counters["projects"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListListedProjects)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same folder walk and the same files, read without parsing.
void BM_PlainReadIndexes(benchmark::State& state) {
  const fs::path& root = vaults().with_projects(static_cast<int>(state.range(0)));
  std::size_t files = 0;
  for (auto _ : state) {
    std::size_t bytes = 0;
    files = 0;
    for (const auto& entry : fs::directory_iterator(root / "projects")) {
      bytes += core::read_file_bytes(entry.path() / "index.md").size();
      ++files;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["projects"] = static_cast<double>(files);
}
BENCHMARK(BM_PlainReadIndexes)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
