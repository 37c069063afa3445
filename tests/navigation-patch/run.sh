#!/bin/sh
# Runs the navigation-patch script tests in headless Chromium
# (Node's test runner, playwright-core from web/node_modules, /usr/bin/chromium).
# The exit code is the test result.
set -eu
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
exec node --test "$here"/*.test.mjs
