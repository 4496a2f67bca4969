#!/usr/bin/env bash
# Builds the sanitize preset (clang 14, ASan + UBSan, where the libFuzzer
# targets are built beside the tests) and runs every fuzz target for the given
# number of seconds each (default 600), starting from its seeds in
# fuzz/corpus/<target>/. Inputs that reach new code are kept in
# build/sanitize/fuzz/corpus/<target>/; a crash stops the run and leaves its
# input in build/sanitize/fuzz/artifacts/<target>/ — fix the fault, then commit
# that input to fuzz/corpus/<target>/.
#
# `scripts/fuzz.sh --check RUNS` is the repeatable form the test command uses:
# a fixed seed and a fixed number of inputs per target, starting from the
# committed seeds only (the order a folder lists them in may still steer the
# run, so another machine can reach inputs this one did not).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" == "--check" ]]; then
  budget=(-seed=1 -runs="${2:-30000}")
  label="${2:-30000} inputs, seed 1"
  keep=""
else
  seconds="${1:-600}"
  budget=(-max_total_time="$seconds")
  label="${seconds} s"
  keep=yes
fi

# The test command has built the tree already.
[ -n "${ORVIK_SET_UP:-}" ] || ./scripts/setup.sh sanitize >/dev/null
build=build/sanitize/fuzz
# Targets that write files (comments) do it in the temporary folder: in memory
# it takes an eighth of the time on disk, and nothing of it is kept.
if [[ -z "$keep" && -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi
for seeds in fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  artifacts="$build/artifacts/$target"
  mkdir -p "$artifacts"
  corpora=("$seeds")
  if [[ -n "$keep" ]]; then
    found="$build/corpus/$target"
    mkdir -p "$found"
    corpora=("$found" "$seeds")
  else
    # Inputs found on the way go to a scratch folder, never into the seeds.
    scratch="$(mktemp -d)"
    corpora=("$scratch" "$seeds")
  fi
  echo "== $target ($label)"
  "$build/${target}_fuzz" "${budget[@]}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${corpora[@]}"
  if [[ -z "$keep" ]]; then rm -rf "$scratch"; fi
done
echo "Fuzzing found nothing."
