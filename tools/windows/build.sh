#!/bin/bash
# Cross-builds the Windows programs with mingw-w64 into BUILD_DIR (default build-windows/): the
# third-party libraries from Debian's sources (once; cached in BUILD_DIR/deps), the WebView2 SDK
# restored from NuGet (once; BUILD_DIR/webview2), the launcher velmora.exe, the core, the
# resources and the Windows test programs. The tests build their setup programs around the test
# build's velmora.exe and the stand-in runtime (tools/windows/make-setup.sh).
#
#   BUILD_DIR/dist/      what a Windows user gets: the stripped release velmora.exe (no test key,
#                        no test authority), WebView2Loader.dll beside it, the updater.json for
#                        its server, and the setup program VelmoraSetup-{V}.exe around them
#   BUILD_DIR/           the test build: velmora.exe with the test build's key and authority,
#                        tests/windows/*.exe, the stand-in runtime tests/windows/webview2_standin/
#                        WebView2Loader.dll (test code, never shipped)
#   BUILD_DIR/next/      the same sources as version 0.3.0, for the update road's tests
#   BUILD_DIR/release/   the release build behind dist/
#
# The release is built for the publisher's values, from the environment (`make windows
# VELMORA_VERSION=0.3.0 ...` passes them): VELMORA_VERSION, VELMORA_UPDATE_BASE_URL and
# VELMORA_UPDATE_PUBLIC_KEYS. Without keys dist/ holds a development build that takes unsigned
# updates, and no setup program.
#
# With --release (`make windows`) only what users get is built: dist/ and release/.
set -euo pipefail
cd "$(dirname "$0")/../.."
release_only=no
if [ "${1:-}" = --release ]; then
  release_only=yes
  shift
fi
build=${1:-build-windows}
jobs=${JOBS:-$(nproc)}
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
if [ "$release_only" = no ]; then
  configure "$build" -DVELMORA_TEST_BUILD=ON
  cmake --build "$build" -j"$jobs" --target windows_unit_test windows_net_test \
    windows_net_system_test road_launcher velmora webview2_standin wine_probe version_probe \
    hold_file webview2_bootstrapper_standin
  # The same test trust (signing key, authority) as the first build.
  configure "$build/next" -DVELMORA_TEST_BUILD=ON -DVELMORA_VERSION=0.3.0 \
    -DVELMORA_TEST_TRUST_DIR="$(realpath -m "$build")/test-trust"
  cmake --build "$build/next" -j"$jobs" --target road_launcher velmora
fi
# What users get: no test key, no test authority, stripped, for the publisher's version, server
# and keys. A value not given goes back to the project's default (-U), not to an earlier run's.
release_values=(-DVELMORA_BUILD_TESTS=OFF -DVELMORA_TEST_BUILD=OFF)
for name in VELMORA_VERSION VELMORA_UPDATE_BASE_URL VELMORA_UPDATE_PUBLIC_KEYS; do
  if [ -n "${!name:-}" ]; then release_values+=("-D$name=${!name}"); else release_values+=("-U$name"); fi
done
if [ -n "${VELMORA_UPDATE_PUBLIC_KEYS:-}" ]; then
  release_values+=(-DVELMORA_ALLOW_UNSIGNED_UPDATES=OFF)
else
  release_values+=(-DVELMORA_ALLOW_UNSIGNED_UPDATES=ON)
fi
configure "$build/release" "${release_values[@]}"
cmake --build "$build/release" -j"$jobs" --target velmora
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/release/CMakeCache.txt"; }
version=$(cached VELMORA_VERSION)
server=$(cached VELMORA_UPDATE_BASE_URL)
rm -rf "$build/dist"
mkdir -p "$build/dist"
x86_64-w64-mingw32-strip -o "$build/dist/velmora.exe" "$build/release/velmora.exe"
cp "$sdk/x64/WebView2Loader.dll" "$build/dist/"
printf '{"manifest_url": "%s/update/load/lastversion"}\n' "$server" >"$build/dist/updater.json"
echo "Windows build ready (${SECONDS}s): $build/dist/velmora.exe $version for $server"
if [ -z "${VELMORA_UPDATE_PUBLIC_KEYS:-}" ]; then
  echo "No setup program in $build/dist/: VELMORA_UPDATE_PUBLIC_KEYS is not set, so velmora.exe" \
    "there is a development build that takes unsigned updates; never ship it. Give the" \
    "publisher's minisign public key(s) to build a release."
  exit 0
fi
tools/windows/make-setup.sh --version "$version" --program "$build/dist/velmora.exe" \
  --loader "$build/dist/WebView2Loader.dll" --updater-config "$build/dist/updater.json" \
  --webview2-sdk "$sdk" --output "$build/dist/VelmoraSetup-$version.exe"
echo "Setup program ready: $build/dist/VelmoraSetup-$version.exe"
