#!/usr/bin/env bash
# Sets up, builds and runs every test: the debug build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, each fuzz target for 20 s,
# and the front-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"

./scripts/setup.sh debug
ctest --preset debug

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize

# Every fuzz target for a short while, so that a regression on a known input
# or one close to it fails here; scripts/fuzz.sh runs them for longer.
./scripts/fuzz.sh 20

for app in web/operator web/builder; do
  [ -f "$app/package.json" ] || continue
  (cd "$app" && npm test --silent)
done
echo "All tests passed."
