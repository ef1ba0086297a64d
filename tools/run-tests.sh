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
# The suites never go through a proxy that this machine's environment names (the builds may
# need it to fetch sources); a test that wants a proxy sets one of its own.
proxy_variables=(http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY)
run_suite() {
  local name=$1 started=$SECONDS outcome=passed
  shift
  step "$name"
  if ! env "${proxy_variables[@]/#/-u}" "$@"; then
    outcome=FAILED
    failed+=("$name")
  fi
  echo "---- $name: $outcome"
  summary+=("$(printf '%6ss  %-6s  %s' "$((SECONDS - started))" "$outcome" "$name")")
}
# configure_and_build DIR CONFIGURE-ARGS... [-- BUILD-ARGS...]
configure_and_build() {
  local dir=$1 configure=() build=()
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do configure+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  build=("$@")
  cmake -S . -B "$dir" "${configure[@]}" >/dev/null && cmake --build "$dir" -j"$jobs" "${build[@]}"
}
# build_folder NAME DIR CONFIGURE-ARGS... [-- BUILD-ARGS...]: a build that fails ends the run.
build_folder() {
  local name=$1 started=$SECONDS
  shift
  step "$name"
  configure_and_build "$@"
  summary+=("$(printf '%6ss  %-6s  %s' "$((SECONDS - started))" built "$name")")
}

# The tests build the same sources several times over, differing only in version, server or keys
# (the update road's newer and older launchers, the README's recipes, the Windows release beside
# the test build): a compiler cache in the checkout compiles each file once. The cache's key
# leaves out the build folder, so nested builds share it (their debug information may then name
# another build folder; nothing here reads it). It reads the compiler's own dependency list
# rather than running the preprocessor a second time, so a first build costs no more than
# without it.
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build-cache}
export CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
ccache --zero-stats >/dev/null

# Builds that no suite before their own needs are made beside the suites, at the lowest
# priority, one after the other: the Windows build's third-party libraries (minutes of mostly
# serial configure scripts), then the sanitizer and fuzzing builds. The suites spend much of
# their time waiting (time-outs, page loads, Wine), and a build at the lowest priority takes only
# what they leave. Each reports "NAME STATUS SECONDS" on a pipe when done; its output is in LOG.
background_builds() {
  renice -n 19 -p "$BASHPID" >/dev/null
  # background NAME LOG COMMAND...
  background() {
    local name=$1 log=$2 status=0 started=$SECONDS
    shift 2
    mkdir -p "$(dirname "$log")"
    "$@" >"$log" 2>&1 || status=$?
    echo "$name $status $((SECONDS - started))"
  }
  background deps build-windows/deps.log tools/windows/build-deps.sh build-windows/deps
  background asan build-asan/build.log configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug \
    -DVELMORA_BUILD_APP=OFF -DVELMORA_SANITIZE=address,undefined -DVELMORA_TEST_BUILD=ON
  background tsan build-tsan/build.log configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug \
    -DVELMORA_BUILD_APP=OFF -DVELMORA_SANITIZE=thread -DVELMORA_TEST_BUILD=ON
  background fuzz build-fuzz/build.log configure_and_build build-fuzz -DCMAKE_BUILD_TYPE=Debug \
    -DVELMORA_BUILD_APP=OFF -DVELMORA_FUZZ=ON -DVELMORA_TEST_BUILD=ON \
    -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 -- --target readers_fuzz
}
pipe=$(mktemp -u)
mkfifo "$pipe"
# In a process group of their own (job control), so that a run that ends early stops them all.
set -m
background_builds >"$pipe" &
background=$!
set +m
trap 'kill -- -"$background" 2>/dev/null || true' EXIT
exec {reports}<"$pipe"
rm "$pipe"
declare -A reported=()
# await NAME LOG WHAT: waits for the background build NAME; false (its log shown) if it failed.
await() {
  local name=$1 log=$2 what=$3 waited=$SECONDS line status seconds
  step "Waiting for $what"
  while [ -z "${reported[$name]:-}" ]; do
    if ! read -r -u "$reports" line; then
      reported[$name]="gone 0"  # the background builds ended without a word
      break
    fi
    reported[${line%% *}]=${line#* }
  done
  read -r status seconds <<<"${reported[$name]}"
  summary+=("$(printf '%6ss  %-6s  %s' "$((SECONDS - waited))" waited \
    "$what (built beside the suites above in ${seconds}s)")")
  [ "$status" = 0 ] && return 0
  tail -n 60 "$log"
  echo "---- $what: FAILED"
  failed+=("$what")
  return 1
}

build_folder "Building (build/)" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=ON \
  -DVELMORA_TEST_BUILD=ON

run_suite "native tests" ctest --test-dir build --output-on-failure -j"$jobs" -LE 'e2e|slow'
run_suite "page component tests" bash -c 'cd ui && npm test --silent'
run_suite "page browser tests" bash -c \
  'cd ui && VELMORA_UI_DIST="$PWD/../build/ui-dist" VELMORA_SCREENSHOT_DIR="$PWD/../build/screenshots/page" npm run --silent test:browser'
run_suite "end-to-end tests" ctest --test-dir build --output-on-failure -L e2e

# Without its libraries the Windows build fails and says why.
await deps build-windows/deps.log "the Windows build's third-party libraries" || true
run_suite "Windows build (mingw-w64, build-windows/) and its tests under Wine" \
  tools/windows/test.sh build-windows

if await asan build-asan/build.log \
  "the build with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)"; then
  run_suite "native tests (ASan+UBSan)" ctest --test-dir build-asan --output-on-failure -j"$jobs" \
    -L 'unit|integration'
fi
if await tsan build-tsan/build.log "the build with ThreadSanitizer (build-tsan/)"; then
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp"
  run_suite "native tests (TSan)" ctest --test-dir build-tsan --output-on-failure -L 'unit|integration'
fi
if await fuzz build-fuzz/build.log "the fuzz target (build-fuzz/)"; then
  run_suite "fuzzing the configuration, manifest and signature readers (30 s)" \
    build-fuzz/tests/fuzz/readers_fuzz -max_total_time=30 -max_len=4096 -print_final_stats=1 \
    build-fuzz/tests/fuzz/corpus tests/fuzz/corpus
fi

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
