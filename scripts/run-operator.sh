#!/usr/bin/env bash
# Sets up, builds and starts the operator: a window where there is a display,
# headless (serving on a loopback port until Ctrl-C) otherwise. The release
# build of the applications is the one the Debian package is made from.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh release applications
exec build/release/src/operator/workflow-operator "$@"
