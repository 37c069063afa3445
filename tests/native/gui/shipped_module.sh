#!/usr/bin/env bash
# The shipped program finds its web process module next to itself only.
# Usage: shipped_module.sh PROGRAM MODULE BUILD_DIR
#   - no absolute path of the build tree is written in the program;
#   - a copy of the program in a folder without "web-extensions" starts, says
#     once that the module is missing, and says that its page's process runs
#     without it, although a module lies in the build tree's former module
#     folder (BUILD_DIR/web-extensions), which it therefore did not load.
# Needs a display (run under xvfb-run).
set -euo pipefail
program=$1
module=$2
build_dir=$3
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if strings -a "$program" | grep -F -m 5 -- "$build_dir"; then
  fail "the program names the build tree ($build_dir)"
fi

work=$(mktemp -d /tmp/vl-shipped-module-XXXXXX)
former="$build_dir/web-extensions"
placed=""
if [[ ! -e "$former/$(basename "$module")" ]]; then
  mkdir -p "$former"
  cp "$module" "$former/"
  placed="$former/$(basename "$module")"
fi
pid=""
cleanup() {
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  fi
  [[ -n "$placed" ]] && rm -f "$placed" && rmdir "$former" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/bin" "$work/data" "$work/cache"
cp "$program" "$work/bin/"
XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" "$work/bin/$(basename "$program")" >"$work/out" 2>"$work/err" &
pid=$!

# The page's process answers (or not) once its first document is committed.
for _ in $(seq 1 600); do
  grep -q "runs without the request guard\|request guard running" "$work/err" && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$work/err")"
  sleep 0.1
done
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$work/err")"
err=$(cat "$work/err")
missing=$(grep -c "not found in web-extensions next to the program" "$work/err" || true)
[[ "$missing" == 1 ]] || fail "expected the missing module to be told once, got $missing times: $err"
grep -q "the web process of web view \`main\` runs without the request guard" "$work/err" ||
  fail "no line about the page's process without the module: $err"
if grep -q "request guard running" "$work/err"; then
  fail "a module was loaded: $err"
fi
echo "ok: $(grep -c . "$work/err") lines on standard error"
