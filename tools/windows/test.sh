#!/bin/bash
# Cross-builds the Windows programs (tools/windows/build.sh) and runs them under Wine
# (tests/windows/wine_suite.py). Usage: test.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-windows}
tools/windows/build.sh "$build"
# The suite never goes through a proxy of this machine's environment; its tests set their own.
env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
  -u no_proxy -u NO_PROXY python3 tests/windows/wine_suite.py "$build" "$build/next"
