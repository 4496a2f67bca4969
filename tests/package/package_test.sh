#!/usr/bin/env bash
# Builds the Debian package (or takes the one named as the argument), unpacks
# it into a temporary root and checks it as an installed system would see
# it: both executables, the window module with every library it needs, both
# front ends, valid menu entries with their icons, the declared dependencies;
# then starts each unpacked application headless from there and fetches its
# front page (which must be the packaged one), starts each with a virtual
# display and sees it load the packaged window module, and checks that the
# runs left the unpacked tree as it was.
set -euo pipefail
cd "$(dirname "$0")/../.."

deb="${1:-}"
if [ -z "$deb" ]; then
  deb="$(./scripts/package.sh | tail -1)"
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "package test: $*" >&2
  failures=$((failures + 1))
}

# Canonical, as the process maps name the files a process has loaded.
root="$(realpath "$work")/root"
dpkg -x "$deb" "$root"

# The declared dependencies: what the executables link, found by
# dpkg-shlibdeps, and what runs without being linked.
info="$(dpkg-deb --info "$deb")"
depends="$(sed -n 's/^ Depends: //p' <<<"$info")"
# The package names alone, versions dropped: " a b c ".
depended=" $(sed 's/ ([^)]*)//g; s/,//g' <<<"$depends") "
for needed in libc6 libstdc++6 libyaml-cpp0.7 libwebkit2gtk-4.1-0 libgtk-3-0 git xdg-utils; do
  [[ "$depended" == *" $needed "* ]] || fail "Depends lacks $needed: $depends"
done
[ "$(sed -n 's/^ Architecture: //p' <<<"$info")" = amd64 ] || fail "not an amd64 package"
[ -n "$(sed -n 's/^ Description: //p' <<<"$info")" ] || fail "no short description"

for program in workflow-operator workflow-builder orvik-demo-agent; do
  [ -x "$root/usr/bin/$program" ] || fail "no executable usr/bin/$program"
done
module="$root/usr/lib/orvik-workflow/orvik-window.so"
[ -f "$module" ] || fail "no window module"
for file in "$root/usr/bin/workflow-operator" "$root/usr/bin/workflow-builder" "$root/usr/bin/orvik-demo-agent" "$module"; do
  [ -f "$file" ] || continue
  missing="$(ldd "$file" | grep "not found" || true)"
  [ -z "$missing" ] || fail "$file needs libraries that are not installed: $missing"
done
for app in operator builder; do
  [ -f "$root/usr/share/orvik-workflow/$app-web/index.html" ] || fail "no $app front end"
done

# Menu entries: valid, named as the applications are, starting an executable
# of the package, with an icon in every size.
entries=(
  "orvik-workflow|Orvik-Workflow|workflow-operator"
  "orvik-workflow-builder|Orvik Workflow Builder|workflow-builder"
)
for entry in "${entries[@]}"; do
  IFS='|' read -r id name program <<<"$entry"
  desktop="$root/usr/share/applications/$id.desktop"
  if [ ! -f "$desktop" ]; then
    fail "no menu entry $id.desktop"
    continue
  fi
  desktop-file-validate "$desktop" || fail "$id.desktop is not valid"
  grep -qx "Name=$name" "$desktop" || fail "$id.desktop does not name $name"
  grep -qx "Exec=$program" "$desktop" || fail "$id.desktop does not start $program"
  icon="$(sed -n 's/^Icon=//p' "$desktop")"
  if [ -z "$icon" ]; then
    fail "$id.desktop names no icon"
    continue
  fi
  icons="$root/usr/share/icons/hicolor"
  [ -f "$icons/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
  for size in 16 24 32 48 64 128 256; do
    png="$icons/${size}x${size}/apps/$icon.png"
    if [ ! -f "$png" ]; then
      fail "no ${size}px icon $icon"
    elif ! file "$png" | grep -q "PNG image data, $size x $size"; then
      fail "$png is not a ${size}x${size} PNG"
    fi
  done
done

# The operator's menu entry offers the demo, which starts the operator so.
desktop="$root/usr/share/applications/orvik-workflow.desktop"
if [ -f "$desktop" ]; then
  grep -qx "Actions=demo;" "$desktop" || fail "orvik-workflow.desktop offers no demo action"
  sed -n '/^\[Desktop Action demo\]/,$p' "$desktop" | grep -qx "Exec=workflow-operator --demo" ||
    fail "the demo action does not start workflow-operator --demo"
fi

# Starts the unpacked application headless with a home of its own, waits for
# the address it prints, fetches the front page there and stops it.
tree_before="$(find "$root" -printf '%p %s %T@\n' | sort)"
apps=(
  "workflow-operator|WORKFLOW_OPERATOR_HEADLESS|operator"
  "workflow-builder|WORKFLOW_BUILDER_HEADLESS|builder"
)
for app in "${apps[@]}"; do
  IFS='|' read -r program headless_env web <<<"$app"
  home="$work/home-$program"
  mkdir -p "$home"
  out="$work/$program.out"
  # Started from a folder of its own, so that a relative path it writes to
  # would show up there and not in the checkout.
  (cd "$home" && exec env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" "$headless_env=1" \
     "$root/usr/bin/$program" >"$out" 2>"$work/$program.err") &
  pid=$!
  pids+=("$pid")
  address=""
  # A guard against a hang, not a measure: the start-up itself takes well
  # under a second.
  for _ in $(seq 600); do
    address="$(sed -n 's/^.* serving on \(http:[^ ]*\)$/\1/p' "$out" | head -1)"
    [ -n "$address" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$address" ]; then
    fail "$program printed no address: $(cat "$out" "$work/$program.err")"
    continue
  fi
  page="$work/$program.html"
  # The printed address carries the launch token: the page trades it for a
  # cookie and a redirect to the same page without it, as a browser would.
  if ! curl -sfL --max-time 30 -c "$work/$program.cookies" -b "$work/$program.cookies" \
      -o "$page" "$address"; then
    fail "$program did not serve its front page at $address"
  elif ! cmp -s "$page" "$root/usr/share/orvik-workflow/$web-web/index.html"; then
    fail "$program served a front page other than the packaged one"
  fi
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$program ended with status $status on SIGTERM: $(cat "$work/$program.err")"
done

# The unpacked operator's demo, in a home of its own: made under the data
# folder, run by the packaged demo agent, whose version probe passes.
home="$work/home-demo"
mkdir -p "$home"
out="$work/demo.out"
(cd "$home" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_DATA_HOME HOME="$home" WORKFLOW_OPERATOR_HEADLESS=1 \
   "$root/usr/bin/workflow-operator" --demo >"$out" 2>"$work/demo.err") &
pid=$!
pids+=("$pid")
address=""
for _ in $(seq 600); do
  address="$(sed -n 's/^.* serving on \(http:[^ ]*\)$/\1/p' "$out" | head -1)"
  [ -n "$address" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$address" ]; then
  fail "the demo printed no address: $(cat "$out" "$work/demo.err")"
else
  base="${address%%/\?*}"
  token="${address##*token=}"
  status="$(curl -sf --max-time 60 -H "Authorization: Bearer $token" "$base/api/onboarding/status" || true)"
  grep -qF "\"vault_root\": \"$home/.local/share/orvik-workflow/demo/vault\"" <<<"$status" ||
    fail "the demo is not under the data folder: $status"
  grep -qF "$root/usr/bin/orvik-demo-agent (" <<<"$status" ||
    fail "the demo does not run the packaged demo agent: $status"
  [ ! -e "$home/.config/workflow-operator/config.json" ] || fail "the demo wrote the user's configuration"
  kill -TERM "$pid"
  wait "$pid" || fail "the demo ended badly on SIGTERM: $(cat "$work/demo.err")"
fi

# With a display each application opens its window through the installed
# window module. xvfb-run comes with the set-up, as for the window tests.
if [ -z "${ORVIK_TESTS_WITHOUT_WINDOW:-}" ]; then
  for program in workflow-operator workflow-builder; do
    home="$work/home-$program"
    pid_file="$work/$program.window-pid"
    (cd "$home" && exec env -u WAYLAND_DISPLAY -u WORKFLOW_OPERATOR_HEADLESS -u WORKFLOW_BUILDER_HEADLESS \
       HOME="$home" xvfb-run -a -s "-screen 0 1280x800x24" \
       /bin/sh -c 'echo $$ > "$0"; exec "$1"' "$pid_file" "$root/usr/bin/$program" \
       >"$work/$program.window.out" 2>&1) &
    wrapper=$!
    pids+=("$wrapper")
    loaded=""
    pid=""
    # A guard against a hang: WebKit starts in a few seconds even when busy.
    for _ in $(seq 1200); do
      pid="$(cat "$pid_file" 2>/dev/null || true)"
      if [ -n "$pid" ] && grep -qF "$module" "/proc/$pid/maps" 2>/dev/null; then
        loaded=1
        break
      fi
      kill -0 "$wrapper" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$loaded" ] || fail "$program did not load $module: $(cat "$work/$program.window.out")"
    if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; fi
    wait "$wrapper" || true
  done
fi

tree_after="$(find "$root" -printf '%p %s %T@\n' | sort)"
[ "$tree_before" = "$tree_after" ] ||
  fail "the applications wrote into their installed tree: $(diff <(echo "$tree_before") <(echo "$tree_after") || true)"

if ((failures)); then
  echo "package test: $failures failures in $deb" >&2
  exit 1
fi
echo "package test: $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB) passed"
