#!/usr/bin/env bash
# Builds the release preset and runs the operator's HTTP load driver, printing
# its figures. Arguments go to the driver, e.g. --seconds 60.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh release >/dev/null
exec build/release/bench/operator_load "$@"
