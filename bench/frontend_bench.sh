#!/usr/bin/env bash
# The operator front end's figures: initial JavaScript gzip size, time to an
# interactive dashboard of 1,000 projects, a file list of 2,000 files with
# comment counts, a 2 MB Markdown preview, frame times while 100,000 events
# stream into a transcript. Measured against the release build of the
# operator, which this builds first (niced: the machine is shared).
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the figures need: the operator, and the fake agent that streams.
nice -n 19 ./scripts/setup.sh release workflow-operator fake_claude >/dev/null
export ORVIK_BUILD_DIR="${ORVIK_BUILD_DIR:-$PWD/build/release}"
cd web/operator
npx vite build --logLevel warn
npx vite-node bench/frontend.bench.ts
