#!/bin/sh
# Configures the project three times in scratch folders (core only, no tests): without a key it
# must stop and say why; with -DVELMORA_ALLOW_UNSIGNED_UPDATES=ON it must go on and warn; with a
# key it must go on without the warning.
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
configure() {
  name=$1
  shift
  cmake -S "$src" -B "$work/$name" -DVELMORA_BUILD_APP=OFF -DVELMORA_BUILD_TESTS=OFF "$@" \
    >"$work/$name.log" 2>&1
}
fail() {
  echo "$1"
  cat "$2"
  exit 1
}
if configure no-key; then fail "configured without a key" "$work/no-key.log"; fi
grep -q "No update signing key" "$work/no-key.log" || fail "no reason given" "$work/no-key.log"
configure opt-in -DVELMORA_ALLOW_UNSIGNED_UPDATES=ON || fail "the opt-in was refused" "$work/opt-in.log"
grep -q "UNSIGNED UPDATES" "$work/opt-in.log" || fail "no warning" "$work/opt-in.log"
configure key -DVELMORA_UPDATE_PUBLIC_KEYS=RWQPnpoOlpn04sr2DCh7DQD3sb6hai+UbVEeVjnRpXY6Dme7gbBSkMQx ||
  fail "a build with a key was refused" "$work/key.log"
if grep -q "UNSIGNED" "$work/key.log"; then fail "a build with a key warned" "$work/key.log"; fi
echo "without a key: refused; opted in: warned; with a key: quiet"
