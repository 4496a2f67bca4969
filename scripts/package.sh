#!/usr/bin/env bash
# Builds the Debian package of both applications from the release build the
# run commands use (only the applications and the window module are built:
# a tree where the operator was started needs no compiling), then CPack.
# Prints the package's path, under build/release/.
set -euo pipefail
cd "$(dirname "$0")/.."

[ -n "${ORVIK_SET_UP:-}" ] || ./scripts/setup.sh none
cmake --preset release >/dev/null
cmake --build --preset release --target applications
rm -f build/release/orvik-workflow_*.deb
(cd build/release && cpack -G DEB >/dev/null)
ls "$PWD"/build/release/orvik-workflow_*.deb
