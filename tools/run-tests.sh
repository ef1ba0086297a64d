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

# The Windows build's third-party libraries take minutes of mostly serial configure scripts; they
# are built at the lowest priority beside the suites below, which spend much of their time
# waiting (time-outs, page loads). The Windows suite comes after the sanitizer builds, so that
# nothing waits for them on a fresh machine.
mkdir -p build-windows
nice -n 19 tools/windows/build-deps.sh build-windows/deps >build-windows/deps.log 2>&1 &
windows_deps=$!

step "Building (build/)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=ON -DVELMORA_TEST_BUILD=ON >/dev/null
cmake --build build -j"$jobs"

run_suite "native tests" ctest --test-dir build --output-on-failure -j"$jobs" -LE 'e2e|slow'
run_suite "page component tests" bash -c 'cd ui && npm test --silent'
run_suite "page browser tests" bash -c \
  'cd ui && VELMORA_UI_DIST="$PWD/../build/ui-dist" VELMORA_SCREENSHOT_DIR="$PWD/../build/screenshots/page" npm run --silent test:browser'
run_suite "end-to-end tests" ctest --test-dir build --output-on-failure -L e2e

step "Building with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_BUILD_APP=OFF \
  -DVELMORA_SANITIZE=address,undefined -DVELMORA_TEST_BUILD=ON >/dev/null
cmake --build build-asan -j"$jobs"
run_suite "native tests (ASan+UBSan)" ctest --test-dir build-asan --output-on-failure -j"$jobs" -L 'unit|integration'

step "Building with ThreadSanitizer (build-tsan/)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_BUILD_APP=OFF \
  -DVELMORA_SANITIZE=thread -DVELMORA_TEST_BUILD=ON >/dev/null
cmake --build build-tsan -j"$jobs"
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp"
run_suite "native tests (TSan)" ctest --test-dir build-tsan --output-on-failure -L 'unit|integration'

step "Waiting for the Windows build's third-party libraries"
if ! wait "$windows_deps"; then
  cat build-windows/deps.log
  echo "---- the Windows build's third-party libraries: FAILED"
fi
run_suite "Windows build (mingw-w64, build-windows/) and its tests under Wine" \
  tools/windows/test.sh build-windows

step "Building the fuzz target (build-fuzz/)"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DVELMORA_BUILD_APP=OFF -DVELMORA_FUZZ=ON \
  -DVELMORA_TEST_BUILD=ON -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 >/dev/null
cmake --build build-fuzz -j"$jobs" --target readers_fuzz
run_suite "fuzzing the configuration, manifest and signature readers (30 s)" \
  build-fuzz/tests/fuzz/readers_fuzz -max_total_time=30 -max_len=4096 -print_final_stats=1 \
  build-fuzz/tests/fuzz/corpus tests/fuzz/corpus

echo
echo "Suite times (builds not included):"
printf '%s\n' "${summary[@]}"
echo "Test run took ${SECONDS}s."
if [ ${#failed[@]} -eq 0 ]; then
  echo "All test suites passed."
else
  echo "Failed suites: ${failed[*]}"
  exit 1
fi
