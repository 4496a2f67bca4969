#!/usr/bin/env bash
# Builds the release preset and runs the operator's HTTP load driver, printing
# its figures. Arguments go to the driver, e.g. --seconds 60, --report-every 10,
# or --soak (ten minutes, a row of errors, p99 latency, open files and memory
# each minute).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh release >/dev/null
exec build/release/bench/operator_load "$@"
