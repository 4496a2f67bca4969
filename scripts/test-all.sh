#!/usr/bin/env bash
# Sets up, builds and runs every test: the debug build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, each fuzz target on a fixed
# set of inputs,
# the front-end tests and the Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"

./scripts/setup.sh debug
ctest --preset debug

# Thirty seconds of mixed load on the debug build (permission streams, stage
# runs, reads and writes on many projects): fails on any refused or broken
# request or a stream that ended early, never on how fast the machine is.
build/debug/bench/operator_load --seconds 30 --report-every 10

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize

# Every fuzz target on its seeds and a fixed run of inputs grown from them, so
# that a regression on a known input or one close to it fails here. The seed is
# fixed, but the order a folder lists its seeds in and fresh random ids can steer
# the run elsewhere on another machine; scripts/fuzz.sh explores longer.
./scripts/fuzz.sh --check 30000

for app in web/operator web/builder; do
  [ -f "$app/package.json" ] || continue
  (cd "$app" && npm test --silent)
done
# The Debian package, built from the applications alone (release, no tests),
# unpacked and started from where it landed.
./tests/package/package_test.sh

echo "All tests passed."
