#!/bin/bash
# Cross-builds the Windows programs (tools/windows/build.sh) and runs them under Wine
# (tests/windows/wine_suite.py). Usage: test.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-windows}
tools/windows/build.sh "$build"
python3 tests/windows/wine_suite.py "$build" "$build/next"
