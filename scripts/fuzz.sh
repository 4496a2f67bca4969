#!/usr/bin/env bash
# Builds the fuzz preset (clang 14, libFuzzer, ASan + UBSan) and runs every
# fuzz target for the given number of seconds each (default 600), starting
# from its seeds in fuzz/corpus/<target>/. Inputs that reach new code are kept
# in build/fuzz/corpus/<target>/; a crash stops the run and leaves its input
# in build/fuzz/artifacts/<target>/ — fix the fault, then commit that input
# to fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"

./scripts/setup.sh fuzz >/dev/null
for seeds in fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  found="build/fuzz/corpus/$target"
  artifacts="build/fuzz/artifacts/$target"
  mkdir -p "$found" "$artifacts"
  echo "== $target (${seconds} s)"
  "build/fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$found" "$seeds"
done
echo "Fuzzing found nothing."
