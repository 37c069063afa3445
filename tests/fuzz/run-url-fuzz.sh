#!/usr/bin/env bash
# Builds the shellkit_url fuzzer with clang++ (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it for a bounded time. Not part of the CMake build.
#
#   tests/fuzz/run-url-fuzz.sh [seconds] [extra libFuzzer flags...]
#
# seconds defaults to 60. The growing corpus and any crash artefacts live in $URL_FUZZ_DIR
# (default: build-fuzz-url/ at the repository root, which git ignores); the checked-in seeds and
# dictionary are in tests/fuzz/url/. Extra flags go to libFuzzer, e.g. -fork=4 for more processes.
set -euo pipefail

seconds="${1:-60}"
if [[ $# -gt 0 ]]; then shift; fi
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${URL_FUZZ_DIR:-$repo/build-fuzz-url}"
mkdir -p "$out/corpus"

echo "[url-fuzz] building $out/url_fuzzer"
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$repo/platform/url/include" \
  "$repo"/platform/url/src/*.cpp "$repo/tests/fuzz/url/url_fuzzer.cpp" \
  $(pkg-config --cflags --libs libidn2) \
  -o "$out/url_fuzzer"

echo "[url-fuzz] running for ${seconds}s"
"$out/url_fuzzer" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict="$repo/tests/fuzz/url/url.dict" -artifact_prefix="$out/" \
  "$@" "$out/corpus" "$repo/tests/fuzz/url/seeds"
