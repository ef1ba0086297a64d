#!/bin/sh
# Configures the project in scratch folders (core only) and checks who gets which trust: without a
# key it must stop and say why, whether or not the tests are built; with
# -DVELMORA_ALLOW_UNSIGNED_UPDATES=ON it must go on and warn; with a key it must go on without the
# warning; the tests need a test build by name; only a test build makes the test trust, and its
# authority vouches for loopback names only, for days.
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
configure() {
  name=$1
  shift
  cmake -S "$src" -B "$work/$name" -DVELMORA_BUILD_APP=OFF "$@" >"$work/$name.log" 2>&1
}
fail() {
  echo "$1"
  cat "$2"
  exit 1
}
key=-DVELMORA_UPDATE_PUBLIC_KEYS=RWQPnpoOlpn04sr2DCh7DQD3sb6hai+UbVEeVjnRpXY6Dme7gbBSkMQx
if configure no-key -DVELMORA_BUILD_TESTS=OFF; then fail "configured without a key" "$work/no-key.log"; fi
grep -q "No update signing key" "$work/no-key.log" || fail "no reason given" "$work/no-key.log"
# The default configure (tests on) is no test build: it needs a key as well, and asks by name.
if configure default -DCMAKE_BUILD_TYPE=Release; then fail "the default configure went on" "$work/default.log"; fi
grep -q "configure with -DVELMORA_TEST_BUILD=ON" "$work/default.log" || fail "no reason given" "$work/default.log"
if configure tests-key -DVELMORA_BUILD_TESTS=ON "$key"; then
  fail "tests built without a test build" "$work/tests-key.log"
fi
configure opt-in -DVELMORA_BUILD_TESTS=OFF -DVELMORA_ALLOW_UNSIGNED_UPDATES=ON ||
  fail "the opt-in was refused" "$work/opt-in.log"
grep -q "UNSIGNED UPDATES" "$work/opt-in.log" || fail "no warning" "$work/opt-in.log"
configure key -DVELMORA_BUILD_TESTS=OFF "$key" || fail "a build with a key was refused" "$work/key.log"
if grep -q "UNSIGNED" "$work/key.log"; then fail "a build with a key warned" "$work/key.log"; fi
for build in no-key opt-in key; do
  [ ! -e "$work/$build/test-trust" ] || fail "$build made test trust" "$work/$build.log"
done
grep -q "build release" "$work/key/update/generated/velmora_trust_record.inc" ||
  fail "the build with a key is no release" "$work/key.log"
grep -q "build development" "$work/opt-in/update/generated/velmora_trust_record.inc" ||
  fail "the opted-in build is no development build" "$work/opt-in.log"

configure test -DVELMORA_BUILD_TESTS=OFF -DVELMORA_TEST_BUILD=ON || fail "the test build was refused" "$work/test.log"
trust=$work/test/test-trust
grep -q "build test" "$work/test/update/generated/velmora_trust_record.inc" ||
  fail "the test build is not marked" "$work/test.log"
openssl verify -CAfile "$trust/ca.pem" "$trust/server.pem" >/dev/null || fail "no loopback certificate" "$work/test.log"
openssl x509 -checkend $((11 * 86400)) -noout -in "$trust/ca.pem" >/dev/null &&
  fail "the test authority lives longer than 10 days" "$work/test.log"
# A certificate the test authority makes for a real server's name must not verify.
cd "$trust" || exit 1
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other.key -out other.csr \
  -subj /CN=updates.tessaline.de 2>/dev/null
printf 'subjectAltName=DNS:updates.tessaline.de\n' >other.ext
openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -out other.pem -days 1 -extfile other.ext 2>/dev/null
if openssl verify -CAfile ca.pem other.pem >/dev/null 2>&1; then
  fail "the test authority vouches for updates.tessaline.de" "$work/test.log"
fi
echo "without a key: refused (also by default); opted in: warned; with a key: quiet; the tests" \
  "need a test build; only it has test trust, loopback only, for 10 days"
