// QA verdict parsing over a 1 MB gate output: with no verdict at all (every
// pass reads the whole text), with a verdict line near the start or the end,
// with only a plain BLOCKED near the end, with one byte that is not UTF-8 and
// with nothing but such bytes.
// Run: build/release/bench/qa_verdict_bench
#include <benchmark/benchmark.h>

#include <string>

#include "project/qa_verdict.h"

using namespace orvik;

namespace {

constexpr std::size_t OUTPUT_BYTES = 1 << 20;

// Review prose full of near misses: "already", "review", "unblocked", "hand".
std::string review_prose(std::size_t bytes) {
  const std::string lines[] = {
      "- Requirement R-12 is covered by section 4.2; no contradiction with the brief.\n",
      "- The reviewer already checked the hand-over notes; the item is unblocked.\n",
      "- Deferred: the report template (owner: Vera, due before release).\n",
      "\n",
      "Open questions were reviewed with the client and recorded in the brief.\n",
  };
  std::string text;
  text.reserve(bytes + 128);
  for (std::size_t i = 0; text.size() < bytes; ++i) text += lines[i % std::size(lines)];
  return text;
}

void run(benchmark::State& state, const std::string& output) {
  for (auto _ : state) benchmark::DoNotOptimize(project::parse_qa_verdict(output));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output.size()));
}

void BM_NoVerdict(benchmark::State& state) {
  run(state, review_prose(OUTPUT_BYTES));
}
BENCHMARK(BM_NoVerdict)->Unit(benchmark::kMillisecond);

void BM_VerdictLineNearStart(benchmark::State& state) {
  run(state, "## Verdict: **READY WITH DEFERRALS**\n\n" + review_prose(OUTPUT_BYTES));
}
BENCHMARK(BM_VerdictLineNearStart)->Unit(benchmark::kMillisecond);

void BM_VerdictLineNearEnd(benchmark::State& state) {
  run(state, review_prose(OUTPUT_BYTES) + "\n## Verdict: **READY TO HAND OFF**\n");
}
BENCHMARK(BM_VerdictLineNearEnd)->Unit(benchmark::kMillisecond);

void BM_PlainBlockedNearEnd(benchmark::State& state) {
  run(state, review_prose(OUTPUT_BYTES) + "\nStep 9 is BLOCKED until the client answers.\n");
}
BENCHMARK(BM_PlainBlockedNearEnd)->Unit(benchmark::kMillisecond);

void BM_NotUtf8(benchmark::State& state) {
  run(state, review_prose(OUTPUT_BYTES) + "\xff\n## Verdict: READY TO HAND OFF\n");
}
BENCHMARK(BM_NotUtf8)->Unit(benchmark::kMillisecond);

// The worst case for decoding: every byte becomes a three-byte U+FFFD.
void BM_NothingButBadBytes(benchmark::State& state) {
  run(state, std::string(OUTPUT_BYTES, '\xff'));
}
BENCHMARK(BM_NothingButBadBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
