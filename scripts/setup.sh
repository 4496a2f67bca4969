#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine (quiet when all is present),
# builds the front ends where their sources changed, then builds the given
# CMake preset (default: debug): every target, or only the targets named after
# it. `setup.sh none` installs and builds the front ends only.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-debug}"
shift || true
targets=("$@")

packages=(
  g++ cmake ninja-build pkg-config ccache git
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libyaml-cpp-dev libspdlog-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev lld
  libwebkit2gtk-4.1-dev xvfb xauth imagemagick
  chromium fonts-dejavu-core
  dpkg-dev desktop-file-utils curl
)
# A machine may carry its own Node.js outside Debian's packages.
command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Front ends: install exactly what the lock files say, only when they changed;
# build again only when a file of the application or of the shared design is
# newer than the last build.
for app in web/operator web/builder; do
  [ -f "$app/package-lock.json" ] || continue
  stamp="$app/node_modules/.orvik-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$app/package-lock.json" "$stamp"; then
    (cd "$app" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$app/package-lock.json" "$stamp"
  fi
  built="$app/dist/index.html"
  if [ ! -f "$built" ] || [ -n "$(find "$app" web/design \( -name node_modules -o -name dist \) -prune \
      -o -type f -newer "$built" -print -quit)" ]; then
    (cd "$app" && npm run --silent build)
  fi
done

[ "$preset" = none ] && exit 0
cmake --preset "$preset" >/dev/null
if ((${#targets[@]})); then
  cmake --build --preset "$preset" --target "${targets[@]}"
else
  cmake --build --preset "$preset"
fi
