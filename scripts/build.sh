#!/usr/bin/env bash
# Configures and builds everything native (the front end is built and
# embedded by the same build). Usage: scripts/build.sh [build dir] [cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > "$dir.configure.log" 2>&1 || {
  cat "$dir.configure.log"
  exit 1
}
cmake --build "$dir" --parallel "${VL_JOBS:-$(nproc)}"
