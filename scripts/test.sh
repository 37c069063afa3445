#!/usr/bin/env bash
# Sets up, builds and runs every test: native unit tests, real-window
# integration tests under Xvfb, the front end's unit and component tests,
# the navigation-patch script in Chromium, end-to-end flows in Chromium and
# in the real application, and a check of the Windows resource script.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The ordinary build with every test, and an end-to-end build of the real
# application whose front end talks to the fake service on 127.0.0.1:47831
# and shows a local page as the marketplace's desktop home page.
scripts/build.sh build-test -DVL_WERROR=ON
scripts/build.sh build-e2e -DVL_WERROR=ON -DVL_BUILD_BENCH=OFF \
  -DVL_API_ORIGIN=http://127.0.0.1:47831 -DVL_TEST_DESKTOP_HOME_URL=http://www.velora.com/

xvfb() { xvfb-run -a -s "-screen 0 1600x1000x24" "$@"; }

echo "[test] native tests"
(cd build-test && xvfb ctest --output-on-failure --parallel "$(nproc)" --timeout 600)

echo "[test] front end"
(cd web && npx vitest run)

echo "[test] navigation patch in Chromium"
tests/navigation-patch/run.sh

echo "[test] front end end to end in Chromium"
(cd web && node --test tests/e2e/)

echo "[test] the real application end to end"
APP_E2E_PROGRAM="$PWD/build-e2e/src/shell/velora-live-assistant" xvfb node --test tests/app-e2e/
if [ -x build-e2e/tests/native/gui-e2e/gui_e2e_tests ]; then
  xvfb build-e2e/tests/native/gui-e2e/gui_e2e_tests
fi

echo "[test] Windows resources"
tools/check-windows-resources.sh
