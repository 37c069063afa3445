#!/usr/bin/env bash
# Builds the benchmarks (configuring a build folder first if there is none)
# and runs every one of them under Xvfb, printing their figures.
#
#   bench/run-all.sh [build dir]        default: build-bench
#
# A new build folder embeds the built front end of build-full/web-dist when
# there is one (else the small fixture, whose page has no layout: the start-up
# benchmark then times the load event alone) and skips the npm build. Benchmarks
# print figures and never judge them; the script fails only when a benchmark
# cannot be built or does not run to its end.
#
# bench_live-feed, bench_chat-burst and bench_memory drive the real front end
# against the fake service (on the port of the build's API origin), so they are built only in an
# end-to-end build: configure one with -DVL_BUILD_BENCH=ON
# -DVL_API_ORIGIN=http://127.0.0.1:<free port> and pass it as the build dir.
# With their defaults they take long: the live feed plays one room for five
# minutes in the program and in a bare page, and the memory benchmark's long
# session makes 2,000 route changes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build-bench}

if [ ! -f "$dir/build.ninja" ]; then
  args=(-G Ninja -DVL_BUILD_WEB=OFF -DVL_BUILD_BENCH=ON)
  if [ -f "$root/build-full/web-dist/index.html" ]; then
    args+=(-DVL_WEB_DIST_DIR="$root/build-full/web-dist")
  fi
  echo "== configuring $dir"
  cmake -S . -B "$dir" "${args[@]}" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
fi

# Every bench/<name> folder with a CMakeLists.txt builds bench_<name>; take the
# ones this build folder offers (the window benchmarks need the GTK backend).
known=$(ninja -C "$dir" -t targets all | sed -n 's/^\(bench_[A-Za-z0-9_-]*\): .*/\1/p' | sort -u)
benches=()
for folder in bench/*/; do
  name=bench_$(basename "$folder")
  [ -f "$folder/CMakeLists.txt" ] || continue
  if grep -qx "$name" <<< "$known"; then benches+=("$name"); else echo "== $name: not in $dir, skipped"; fi
done
[ ${#benches[@]} -gt 0 ] || { echo "no benchmarks to run"; exit 1; }

echo "== building ${benches[*]}"
ninja -C "$dir" "${benches[@]}" > "$dir.bench-build.log" 2>&1 || { tail -n 60 "$dir.bench-build.log"; exit 1; }

list=()
for name in "${benches[@]}"; do list+=("$root/$dir/bench/${name#bench_}/$name"); done

# The chat burst in headless Chromium (no build folder needed); the WebKitGTK
# one beside its bare page is bench_chat-burst, in an end-to-end build.
echo; echo "== chat-burst"; node "$root/bench/chat-burst/chat-burst.mjs"

# One X server for the whole series; the programs that need no display ignore it.
exec xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  failed=0
  for program in "$@"; do
    echo
    echo "== $(basename "$program")"
    "$program" || { echo "== $(basename "$program") did not finish (exit $?)"; failed=1; }
  done
  exit $failed
' run-all "${list[@]}"
