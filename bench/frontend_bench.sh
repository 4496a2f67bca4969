#!/usr/bin/env bash
# The operator front end's figures: initial JavaScript gzip size, time to an
# interactive dashboard of 1,000 projects, a file list of 2,000 files with
# comment counts, a 2 MB Markdown preview, frame times while 100,000 events
# stream into a transcript. Measured against the release build of the
# operator, which this builds first (niced: the machine is shared).
set -euo pipefail
cd "$(dirname "$0")/.."
nice -n 19 ./scripts/setup.sh release >/dev/null
export ORVIK_BUILD_DIR="${ORVIK_BUILD_DIR:-$PWD/build/release}"
# The release preset builds the applications; the fake agent that streams
# the events comes from whichever build holds it.
if [ -z "${ORVIK_FAKE_CLAUDE:-}" ] && [ ! -x "$ORVIK_BUILD_DIR/tests/agent/fake_claude" ]; then
  for build in build/sanitize build/debug; do
    if [ -x "$build/tests/agent/fake_claude" ]; then
      export ORVIK_FAKE_CLAUDE="$PWD/$build/tests/agent/fake_claude"
      break
    fi
  done
fi
cd web/operator
npx vite build --logLevel warn
npx vite-node bench/frontend.bench.ts
