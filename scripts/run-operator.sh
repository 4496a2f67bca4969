#!/usr/bin/env bash
# Sets up, builds and starts the operator: a window where there is a display,
# headless (serving on a loopback port) otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh release
exe=build/release/src/operator/workflow-operator
if [ ! -x "$exe" ]; then
  echo "The operator executable is not built yet: only the core libraries exist so far."
  exit 0
fi
exec "$exe" "$@"
