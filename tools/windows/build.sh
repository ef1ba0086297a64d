#!/bin/bash
# Cross-builds the Windows programs with mingw-w64 into BUILD_DIR (default build-windows/): the
# third-party libraries from Debian's sources (once; cached in BUILD_DIR/deps), the core,
# platform/win32, the network client, the resources and the Windows test programs. The road
# test's newer build (the same sources as version 0.3.0) goes to BUILD_DIR/next. The tests build
# their setup programs around the test launcher (tools/windows/make-setup.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-windows}
jobs=$(nproc)
toolchain=$PWD/cmake/mingw-w64.cmake
deps=$PWD/$build/deps

SECONDS=0
tools/windows/build-deps.sh "$deps"
echo "Third-party libraries ready (${SECONDS}s)"

configure() {
  cmake -S . -B "$1" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DVELMORA_WINDOWS_DEPS="$deps/prefix" "${@:2}" >/dev/null
}
configure "$build"
cmake --build "$build" -j"$jobs" --target windows_unit_test windows_net_test road_launcher \
  webview2_bootstrapper_standin
# The same test trust (signing key, authority) as the first build.
configure "$build/next" -DVELMORA_VERSION=0.3.0 -DVELMORA_TEST_TRUST_DIR="$(realpath -m "$build")/test-trust"
cmake --build "$build/next" -j"$jobs" --target road_launcher
echo "Windows build ready (${SECONDS}s)"
# The setup program around what users get (BUILD_DIR/dist/VelmoraSetup-{V}.exe), once the build
# makes the launcher there.
if [ -f "$build/dist/velmora.exe" ]; then
  version=$(sed -n 's/^VELMORA_VERSION:STRING=//p' "$build/release/CMakeCache.txt")
  tools/windows/make-setup.sh --version "$version" --program "$build/dist/velmora.exe" \
    --loader "$build/dist/WebView2Loader.dll" --output "$build/dist/VelmoraSetup-$version.exe"
  echo "Setup program ready: $build/dist/VelmoraSetup-$version.exe"
fi
