#!/bin/bash
# Builds and runs every test suite: native unit, integration, packaging and end-to-end tests,
# the page's component and browser tests, the Windows build's tests under Wine, sanitizer builds
# of the native tests, and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
failed=()
summary=()

step() { echo; echo "==== $* ($(date +%T), ${SECONDS}s in)"; }
run_suite() {
  local name=$1 started=$SECONDS outcome=passed
  shift
  step "$name"
  if ! "$@"; then
    outcome=FAILED
    failed+=("$name")
  fi
  echo "---- $name: $outcome"
  summary+=("$(printf '%6ss  %-6s  %s' "$((SECONDS - started))" "$outcome" "$name")")
}
# build_folder NAME DIR CONFIGURE-ARGS... [-- BUILD-ARGS...]: a build that fails ends the run.
build_folder() {
  local name=$1 dir=$2 started=$SECONDS configure=() build=()
  shift 2
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do configure+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  build=("$@")
  step "$name"
  cmake -S . -B "$dir" "${configure[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs" "${build[@]}"
  summary+=("$(printf '%6ss  %-6s  %s' "$((SECONDS - started))" built "$name")")
}

# The tests build the same sources several times over, differing only in version, server or keys
# (the update road's newer and older launchers, the README's recipes, the Windows release beside
# the test build): a compiler cache in the checkout compiles each file once. The cache's key
# leaves out the build folder, so nested builds share it (their debug information may then name
# another build folder; nothing here reads it).
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build-cache}
export CCACHE_NOHASHDIR=1
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
ccache --zero-stats >/dev/null

# The Windows build's third-party libraries take minutes of mostly serial configure scripts; they
# are built at the lowest priority beside the suites below, which spend much of their time
# waiting (time-outs, page loads). The Windows suite comes after the sanitizer builds, so that
# nothing waits for them on a fresh machine.
mkdir -p build-windows
nice -n 19 tools/windows/build-deps.sh build-windows/deps >build-windows/deps.log 2>&1 &
windows_deps=$!

build_folder "Building (build/)" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=ON \
  -DVELMORA_TEST_BUILD=ON

run_suite "native tests" ctest --test-dir build --output-on-failure -j"$jobs" -LE 'e2e|slow'
run_suite "page component tests" bash -c 'cd ui && npm test --silent'
run_suite "page browser tests" bash -c \
  'cd ui && VELMORA_UI_DIST="$PWD/../build/ui-dist" VELMORA_SCREENSHOT_DIR="$PWD/../build/screenshots/page" npm run --silent test:browser'
run_suite "end-to-end tests" ctest --test-dir build --output-on-failure -L e2e

build_folder "Building with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)" \
  build-asan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_BUILD_APP=OFF \
  -DVELMORA_SANITIZE=address,undefined -DVELMORA_TEST_BUILD=ON
run_suite "native tests (ASan+UBSan)" ctest --test-dir build-asan --output-on-failure -j"$jobs" -L 'unit|integration'

build_folder "Building with ThreadSanitizer (build-tsan/)" build-tsan -DCMAKE_BUILD_TYPE=Debug \
  -DVELMORA_BUILD_APP=OFF -DVELMORA_SANITIZE=thread -DVELMORA_TEST_BUILD=ON
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp"
run_suite "native tests (TSan)" ctest --test-dir build-tsan --output-on-failure -L 'unit|integration'

step "Waiting for the Windows build's third-party libraries"
waited=$SECONDS
if ! wait "$windows_deps"; then
  cat build-windows/deps.log
  echo "---- the Windows build's third-party libraries: FAILED"
fi
summary+=("$(printf '%6ss  %-6s  %s' "$((SECONDS - waited))" waited \
  "the Windows build's third-party libraries (built beside the suites above)")")
run_suite "Windows build (mingw-w64, build-windows/) and its tests under Wine" \
  tools/windows/test.sh build-windows

build_folder "Building the fuzz target (build-fuzz/)" build-fuzz -DCMAKE_BUILD_TYPE=Debug \
  -DVELMORA_BUILD_APP=OFF -DVELMORA_FUZZ=ON -DVELMORA_TEST_BUILD=ON \
  -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 -- --target readers_fuzz
run_suite "fuzzing the configuration, manifest and signature readers (30 s)" \
  build-fuzz/tests/fuzz/readers_fuzz -max_total_time=30 -max_len=4096 -print_final_stats=1 \
  build-fuzz/tests/fuzz/corpus tests/fuzz/corpus

echo
ccache --print-stats | awk -F'\t' '$1 ~ /^(direct|preprocessed)_cache_hit$/ {hits += $2} $1 == "cache_miss" {misses = $2}
  END {print "Compiler cache: " hits " hits, " misses " misses"}'
echo "Times of the builds and suites:"
printf '%s\n' "${summary[@]}"
echo "Test run took ${SECONDS}s."
if [ ${#failed[@]} -eq 0 ]; then
  echo "All test suites passed."
else
  echo "Failed suites: ${failed[*]}"
  exit 1
fi
