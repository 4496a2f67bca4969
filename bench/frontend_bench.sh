#!/usr/bin/env bash
# The operator front end's figures: initial JavaScript gzip size, time to an
# interactive dashboard of 1,000 projects, frame times while 100,000 events
# stream into a transcript. Needs the debug build (./scripts/setup.sh debug).
set -euo pipefail
cd "$(dirname "$0")/../web/operator"
npx vite build --logLevel warn
npx vite-node bench/frontend.bench.ts
