#!/usr/bin/env bash
# The layering check itself: a copy of the real tree passes, and each kind of
# violation, written into a copy, makes it fail and name the file.
# Usage: tools/check-layering-test.sh [source root]
set -euo pipefail
root=$(realpath "${1:-"$(dirname "$0")/.."}")
check="$root/tools/check-layering.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fresh_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp -r "$root/src" "$root/platform" "$work/tree/"
}

expect() {  # expect <pass|fail> <name> [texts the output must hold...]
  local want=$1 name=$2
  shift 2
  local out rc=0 text
  out=$("$check" "$work/tree" 2>&1) || rc=$?
  if [[ $want == pass && $rc -ne 0 ]] || [[ $want == fail && $rc -eq 0 ]]; then
    echo "FAIL $name: expected the check to $want (exit $rc)"
    echo "$out"
    failures=$((failures + 1))
    return
  fi
  for text in "$@"; do
    if [[ $out != *"$text"* ]]; then
      echo "FAIL $name: the output does not say \"$text\""
      echo "$out"
      failures=$((failures + 1))
      return
    fi
  done
  echo "ok   $name"
}

violate() {  # violate <file> <include line>
  mkdir -p "$(dirname "$work/tree/$1")"
  printf '%s\n' "$2" >>"$work/tree/$1"
}

fresh_tree
expect pass "the tree as it is"

cases=(
  "src/shell/run.cpp|#include \"shellkit/gtk_runtime.h\"|the shell includes the backend header shellkit/gtk_runtime.h"
  "src/proxy/http_proxy.h|#include <shellkit/headless.h>|the shell includes the backend header shellkit/headless.h"
  "src/shell/commands.cpp|#include <gtk/gtk.h>|the shell includes the toolkit header gtk/gtk.h"
  "src/shell/run.cpp|#include \"../../platform/gtk/src/engine_settings.h\"|the shell includes the backend header ../../platform/gtk/src/engine_settings.h"
  "platform/core/src/app.cpp|#include \"app_context.h\"|platform/core includes app_context.h from the shell (src/)"
  "platform/core/include/shellkit/app.h|#include \"proxy/http_proxy.h\"|platform/core includes proxy/http_proxy.h from the shell (src/)"
  "platform/core/src/assets.cpp|#include \"shellkit/gtk_runtime.h\"|platform/core includes the backend header shellkit/gtk_runtime.h"
  "platform/core/src/app.cpp|#include <webkit2/webkit2.h>|platform/core includes the toolkit header webkit2/webkit2.h"
  "platform/url/src/url.cpp|#include \"shellkit/app.h\"|platform/url includes shellkit/app.h, which is not in its layer or a lower one"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file line text <<<"$c"
  fresh_tree
  violate "$file" "$line"
  expect fail "$file: $line" "$file" "$text"
done

((failures == 0)) || { echo "$failures case(s) failed"; exit 1; }
echo "layering check: every violation caught"
