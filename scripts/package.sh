#!/usr/bin/env bash
# Builds the Debian package of both applications: the set-up with the front
# ends and the release build of the applications alone (preset `package`: no
# tests, no benchmarks), then CPack. Prints the package's path, under
# build/package/.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"

./scripts/setup.sh package
rm -f build/package/orvik-workflow_*.deb
(cd build/package && cpack -G DEB >/dev/null)
ls "$PWD"/build/package/orvik-workflow_*.deb
