#!/bin/bash
# Cross-builds the Windows programs with mingw-w64 into BUILD_DIR (default build-windows/): the
# third-party libraries from Debian's sources (once; cached in BUILD_DIR/deps), the WebView2 SDK
# restored from NuGet (once; BUILD_DIR/webview2), the launcher velmora.exe, the core, the
# resources and the Windows test programs. The tests build their setup programs around the test
# build's velmora.exe and the stand-in runtime (tools/windows/make-setup.sh).
#
#   BUILD_DIR/dist/      what a Windows user gets: the stripped release velmora.exe (no test key)
#                        and WebView2Loader.dll beside it
#   BUILD_DIR/           the test build: velmora.exe with the test build's key and authority,
#                        tests/windows/*.exe, the stand-in runtime tests/windows/webview2_standin/
#                        WebView2Loader.dll (test code, never shipped)
#   BUILD_DIR/next/      the same sources as version 0.3.0, for the update road's tests
#   BUILD_DIR/release/   the release build behind dist/
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-windows}
jobs=$(nproc)
toolchain=$PWD/cmake/mingw-w64.cmake
deps=$PWD/$build/deps

SECONDS=0
tools/windows/build-deps.sh "$deps"
echo "Third-party libraries ready (${SECONDS}s)"
sdk=$(tools/windows/webview2-sdk.sh "$build/webview2")
echo "WebView2 SDK ready: $sdk (${SECONDS}s)"

# The page embedding tool runs on the build machine.
mkdir -p "$build/host-tools"
embed=$PWD/$build/host-tools/embed_page
if [ ! -x "$embed" ] || [ tools/embed_page/embed_page.cpp -nt "$embed" ]; then
  ${CMAKE_CXX_COMPILER_LAUNCHER:-} g++ -std=c++23 -O2 -I. -o "$embed" tools/embed_page/embed_page.cpp \
    -lbrotlienc -lcrypto
fi

configure() {
  cmake -S . -B "$1" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DVELMORA_WINDOWS_DEPS="$deps/prefix" -DVELMORA_WEBVIEW2_SDK="$sdk" \
    -DVELMORA_EMBED_PAGE="$embed" "${@:2}" >/dev/null
}
configure "$build"
cmake --build "$build" -j"$jobs" --target windows_unit_test windows_net_test road_launcher velmora \
  webview2_standin wine_probe webview2_bootstrapper_standin
# The same test trust (signing key, authority) as the first build.
configure "$build/next" -DVELMORA_VERSION=0.3.0 -DVELMORA_TEST_TRUST_DIR="$(realpath -m "$build")/test-trust"
cmake --build "$build/next" -j"$jobs" --target road_launcher velmora
# What users get: no test key, no test authority, stripped. The publisher's keys come from
# VELMORA_UPDATE_PUBLIC_KEYS; without them the release folder holds a development build that
# takes unsigned updates, and says so.
if [ -n "${VELMORA_UPDATE_PUBLIC_KEYS:-}" ]; then
  release_trust=(-DVELMORA_UPDATE_PUBLIC_KEYS="$VELMORA_UPDATE_PUBLIC_KEYS"
    -DVELMORA_ALLOW_UNSIGNED_UPDATES=OFF)
else
  echo "VELMORA_UPDATE_PUBLIC_KEYS is not set: $build/dist/ is a development build that takes unsigned updates"
  release_trust=(-DVELMORA_ALLOW_UNSIGNED_UPDATES=ON)
fi
configure "$build/release" -DVELMORA_BUILD_TESTS=OFF "${release_trust[@]}"
cmake --build "$build/release" -j"$jobs" --target velmora
rm -rf "$build/dist"
mkdir -p "$build/dist"
x86_64-w64-mingw32-strip -o "$build/dist/velmora.exe" "$build/release/velmora.exe"
cp "$sdk/x64/WebView2Loader.dll" "$build/dist/"
echo "Windows build ready (${SECONDS}s): $build/dist/velmora.exe and WebView2Loader.dll"
# The setup program around what users get (BUILD_DIR/dist/VelmoraSetup-{V}.exe), once the build
# makes the launcher there.
if [ -f "$build/dist/velmora.exe" ]; then
  version=$(sed -n 's/^VELMORA_VERSION:STRING=//p' "$build/release/CMakeCache.txt")
  tools/windows/make-setup.sh --version "$version" --program "$build/dist/velmora.exe" \
    --loader "$build/dist/WebView2Loader.dll" --output "$build/dist/VelmoraSetup-$version.exe"
  echo "Setup program ready: $build/dist/VelmoraSetup-$version.exe"
fi
