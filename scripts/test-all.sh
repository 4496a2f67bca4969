#!/usr/bin/env bash
# Sets up, builds and runs every test. One instrumented build (build/sanitize:
# clang 14, AddressSanitizer + UndefinedBehaviorSanitizer) carries the unit and
# API tests, the load run, the fuzz targets and the browser flows; the Debian
# package comes from the release build of the applications that the run
# command uses. The front-end unit tests run while the C++ compiles.
#
# Step times on the 2-core machine (minutes:seconds; cold = a fresh clone with
# an empty compile cache, warm = a second fresh clone on the same machine; the
# Debian packages were installed, which takes about 3 more minutes once):
#
#   step                          cold    warm
#   set-up, front-end builds      0:46    0:37   npm ci, tsc + vite (units run beside the build)
#   C++ build (sanitize)         12:57    1:10
#   unit and API tests            1:47    1:32   502 tests, ASan + UBSan
#   load run                      0:35    0:36
#   fuzz check                    0:57    1:13   9 targets x 30000 inputs
#   browser flows                 0:28    0:27   11 flows
#   release build (rest of it)    3:59    0:00   the rest ran beside the tests
#   package and its test          0:08    0:09
#   all                          21:38    5:44
#
# The compile cache is ccache's own (~/.cache/ccache), shared by every clone.
set -euo pipefail
cd "$(dirname "$0")/.."
export ORVIK_SET_UP=1
# The load run and the browser flows run the instrumented operator too: a
# fault its sanitizers find stops it with a report, as in the tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

steps=()
started=$SECONDS
step() {
  local name="$1"
  shift
  local begun=$SECONDS
  echo "== $name"
  "$@"
  steps+=("$(printf '%-44s %3d:%02d' "$name" $(((SECONDS - begun) / 60)) $(((SECONDS - begun) % 60)))")
}

step "set-up, front-end builds" ./scripts/setup.sh none

# The front-end unit tests need no C++: they run beside the compile, their
# output held back until it is done.
units_log="$(mktemp)"
release_log="$(mktemp)"
background=()
# A failing step leaves nothing running behind it: each side job runs in a
# process group of its own, ended whole.
cleanup() {
  for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  rm -f "$units_log" "$release_log"
}
trap cleanup EXIT
setsid bash -c 'cd web/operator && npm run --silent test:unit && cd ../builder && npm run --silent test:unit' \
  >"$units_log" 2>&1 &
units=$!
background+=("$units")

step "C++ build (sanitize)" ./scripts/setup.sh sanitize
units_status=0
wait "$units" || units_status=$?
cat "$units_log"
if ((units_status)); then
  echo "Front-end unit tests failed." >&2
  exit 1
fi

# The release build of the applications (for the package at the end) goes on
# at low priority while the tests run, in the time they leave the cores idle.
setsid bash -c 'cmake --preset release >/dev/null && nice -n 15 cmake --build --preset release --target applications' \
  >"$release_log" 2>&1 &
release=$!
background+=("$release")

step "unit and API tests" ctest --preset sanitize

# Thirty seconds of mixed load (permission streams, stage runs, reads and
# writes on many projects): fails on any refused or broken request or a stream
# that ended early, never on how fast the machine is.
step "load run" build/sanitize/bench/operator_load --seconds 30 --report-every 10

# Every fuzz target on its seeds and a fixed run of inputs grown from them, so
# that a regression on a known input or one close to it fails here. The seed is
# fixed, but the order a folder lists its seeds in and fresh random ids can steer
# the run elsewhere on another machine; scripts/fuzz.sh explores longer.
step "fuzz check" ./scripts/fuzz.sh --check 30000

browser() {
  (cd web/operator && ORVIK_BUILD_DIR="$PWD/../../build/sanitize" npm run --silent test:browser) &&
    (cd web/builder && ORVIK_BUILD_DIR="$PWD/../../build/sanitize" npm run --silent test:browser)
}
step "browser flows" browser

release_build() {
  local status=0
  wait "$release" || status=$?
  tail -n 3 "$release_log"
  if ((status)); then
    cat "$release_log" >&2
    echo "The release build failed." >&2
    return 1
  fi
}
step "release build (rest of it)" release_build

# The Debian package, made from that release build, unpacked and started from
# where it landed.
step "package and its test" ./tests/package/package_test.sh

echo
printf '%s\n' "${steps[@]}"
printf '%-44s %3d:%02d\n' "all" $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60))
echo "All tests passed."
