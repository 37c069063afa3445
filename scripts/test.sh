#!/usr/bin/env bash
# Sets up, builds and runs every test: native unit tests, real-window
# integration tests under Xvfb, the front end's unit and component tests,
# the navigation-patch script in Chromium, end-to-end flows in Chromium and
# in the real application, and a check of the Windows resource script.
# Every suite runs even when an earlier one fails; the exit code says
# whether all passed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The ordinary build with every test, and an end-to-end build of the real
# application whose front end talks to the fake service on 127.0.0.1:47831
# and shows a local page as the marketplace's desktop home page.
scripts/build.sh build-test -DVL_WERROR=ON
scripts/build.sh build-e2e -DVL_WERROR=ON -DVL_BUILD_BENCH=OFF \
  -DVL_API_ORIGIN=http://127.0.0.1:47831 -DVL_TEST_DESKTOP_HOME_URL=http://www.velora.com/

# Every program, test and benchmark that loads the web process module runs the
# copy in "web-extensions" next to it: each copy must be the module its build
# just made, or the tests would run an old one.
check_module_copies() {
  local dir=$1 name=libshellkit_web_process.so
  local module="$dir/platform/gtk/$name" folders=0 stale=0 folder
  [[ -f "$module" ]] || { echo "[test] no web process module at $module" >&2; return 1; }
  while IFS= read -r -d '' folder; do
    folders=$((folders + 1))
    if ! cmp -s "$module" "$folder/$name"; then
      echo "[test] STALE: $folder/$name is not the module $module" >&2
      stale=1
    fi
  done < <(find "$dir" -type d -name web-extensions -print0)
  ((folders > 0)) || { echo "[test] no web-extensions folder in $dir" >&2; return 1; }
  if ((stale)); then
    echo "[test] FAILED: a stale web process module lies next to a program in $dir; no test is run" >&2
    return 1
  fi
  echo "[test] $dir: the web process module is the same in all $folders web-extensions folders"
}
check_module_copies build-test
check_module_copies build-e2e

# The real-application walkthrough also visits every view at 2560 x 1440.
xvfb() { xvfb-run -a -s "-screen 0 2560x1600x24" "$@"; }
root=$PWD
passed=0
failed=0
failures=()
suite() {
  local name=$1
  shift
  echo "[test] $name"
  if (cd "$root" && "$@"); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
  fi
}

suite "native tests" bash -c 'cd build-test && xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure --parallel "$(nproc)" --timeout 600'
suite "front end" bash -c 'cd web && npx vitest run'
suite "front end lint" bash -c 'cd web && npm run --silent lint'
suite "navigation patch in Chromium" tests/navigation-patch/run.sh
suite "front end end to end in Chromium" bash -c 'cd web && node --test tests/e2e/'
suite "real application first start" env APP_E2E_PROGRAM="$root/build-e2e/src/shell/velora-live-assistant" \
  xvfb-run -a -s "-screen 0 1600x1000x24" node --test tests/app-e2e/
suite "real application end to end" xvfb build-e2e/tests/native/gui-e2e/gui_e2e_tests
suite "Windows resources" tools/check-windows-resources.sh

((failed == 0)) || echo "[test] failed: ${failures[*]}"
echo "suites: $passed passed, $failed failed"
((failed == 0))
