#!/usr/bin/env bash
# Builds the IPC request fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time. Not part of CI.
#
#   tests/fuzz/run-ipc-fuzz.sh [seconds] [extra libFuzzer flags...]
set -euo pipefail
seconds="${1:-60}"
if [[ $# -gt 0 ]]; then shift; fi
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${IPC_FUZZ_DIR:-$repo/build-fuzz-ipc}"
flags="-g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S "$repo" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVL_FUZZ=ON -DVL_BUILD_GTK=OFF -DVL_BUILD_WEB=OFF -DVL_BUILD_TESTS=OFF -DVL_BUILD_BENCH=OFF > "$out.configure.log"
ninja -C "$out" ipc_fuzzer
mkdir -p "$out/corpus"
seeds="$repo/tests/fuzz/ipc/seeds"
"$out/tests/fuzz/ipc/ipc_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=8192 \
  -artifact_prefix="$out/" "$@" "$out/corpus" "$seeds"
