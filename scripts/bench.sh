#!/usr/bin/env bash
# Builds the release preset and runs every benchmark, printing the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh release >/dev/null
for exe in build/release/bench/*_bench; do
  echo "== $(basename "$exe")"
  "$exe" "$@"
done
