// Front-matter parsing with the fast block reader (parse_yaml) against
// yaml-cpp alone, on a project index, a stage file as the writer lays it
// out, a hand-written note, and a document that falls back late (the cost
// of trying the fast reader first).
// Run: build/release/bench/yaml_bench
#include <benchmark/benchmark.h>

#include <string>

#include "core/yaml_text.h"

using namespace orvik;

namespace {

// The block of a project index after a few stages (15 lines).
const std::string kProjectIndex =
    "tags:\n"
    "- ai-translator-project\n"
    "client: Client 7\n"
    "phase: stg::03-draft\n"
    "phase_entered: '2025-03-17'\n"
    "open_gaps: 0\n"
    "open_cycles: 0\n"
    "workflow_ref: brief@v2\n"
    "last_event: Intake reviewed\n"
    "stage_inputs:\n"
    "  stg::01-intake:\n"
    "    client_name: Client 7\n"
    "    topic: Tax law\n"
    "  stg::02-scope:\n"
    "    depth: detailed\n";

std::string stage_front_matter() {
  const core::Mapping stage{
      {"name", "Draft the brief"},
      {"goal", "A first draft the client can react to"},
      {"operator_inputs",
       core::List{
           core::Mapping{
               {"key", "client"}, {"label", "Client"}, {"type", "short_text"}, {"required", true}},
           core::Mapping{{"key", "depth"},
                         {"label", "Depth: how far to go"},
                         {"type", "select"},
                         {"required", false},
                         {"options", core::List{"overview", "detailed", "exhaustive"}}}}},
      {"artifact_inputs", core::List{"intake.md", "scope.md"}},
      {"artifact_outputs", core::List{"draft.md"}},
      {"gate", false},
      {"capability_pack_override", core::Value()}};
  return core::emit_yaml_mapping(stage);
}

// What people type in Obsidian: comments, indented lists, dates, quotes.
const std::string kHandWrittenNote =
    "# note properties\n"
    "title: \"Meeting: kickoff\"\n"
    "created: 2024-05-02\n"
    "updated: 2024-05-03 09:15:00\n"
    "tags:\n"
    "  - meeting\n"
    "  - client/acme   # main account\n"
    "aliases: []\n"
    "status: draft\n"
    "priority: 2\n"
    "reviewed: no\n"
    "owner: 'Vera O''Neil'\n";

// Everything the fast reader accepts, then a block scalar on the last line.
const std::string kLateFallback = kProjectIndex + "notes: |\n  kept by hand\n";

void parse_fast(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(core::parse_yaml(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void parse_yaml_cpp(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(core::parse_yaml_with_yaml_cpp(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(parse_fast, project_index, kProjectIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parse_yaml_cpp, project_index, kProjectIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parse_fast, stage, stage_front_matter())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parse_yaml_cpp, stage, stage_front_matter())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parse_fast, hand_written_note, kHandWrittenNote)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parse_yaml_cpp, hand_written_note, kHandWrittenNote)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parse_fast, late_fallback, kLateFallback)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parse_yaml_cpp, late_fallback, kLateFallback)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
