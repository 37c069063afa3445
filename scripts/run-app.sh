#!/usr/bin/env bash
# Sets up, builds and runs the application. Without a display it runs under
# Xvfb, waits until the window's page has loaded, saves a screenshot to
# artifacts/app.png and stops the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
program=build/src/shell/velora-live-assistant

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program"
fi

mkdir -p artifacts
exec xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "$1" & pid=$!
  for _ in $(seq 1 100); do
    xwininfo -root -tree 2> /dev/null | grep -q "维洛商家直播助手" && break
    sleep 0.2
  done
  sleep 10  # the page, its first requests and its first paint (software rendering under Xvfb is slow)
  import -window root artifacts/app.png
  echo "[run] screenshot saved to artifacts/app.png"
  kill "$pid"; wait "$pid" 2> /dev/null || true
' _ "$program"
