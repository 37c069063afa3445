#!/usr/bin/env bash
# Sets up, builds and runs every test: native unit tests, real-window
# integration tests under Xvfb, the front end's unit and component tests,
# the navigation-patch script in Chromium, end-to-end flows, and a check of
# the Windows resource script.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build-test -DVL_WERROR=ON

echo "[test] native tests"
(cd build-test && xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure --parallel "$(nproc)" --timeout 600)

echo "[test] front end"
(cd web && npx vitest run)

if [ -d tests/navigation-patch ]; then
  echo "[test] navigation patch in Chromium"
  tests/navigation-patch/run.sh
fi

if [ -d web/tests/e2e ]; then
  echo "[test] end to end"
  (cd web && node --test tests/e2e/)
fi

echo "[test] Windows resources"
tools/check-windows-resources.sh
