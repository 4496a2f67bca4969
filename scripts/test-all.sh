#!/usr/bin/env bash
# Sets up, builds and runs every test: the debug build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the front-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"

./scripts/setup.sh debug
ctest --preset debug

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize

for app in web/operator web/builder; do
  [ -f "$app/package.json" ] || continue
  (cd "$app" && npm test --silent)
done
echo "All tests passed."
