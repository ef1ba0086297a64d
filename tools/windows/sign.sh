#!/bin/bash
# Authenticode-signs one Windows file (program, DLL, setup) with osslsigncode: SHA-256, a
# description, the publisher's address, and an RFC 3161 time stamp from the server at
# TIMESTAMP_URL, which keeps the signature valid once the certificate has expired.
#
# Usage: sign.sh (--certs codesign.pem --key codesign.key | --pkcs12 codesign.pfx
#                 [--readpass pass.txt]) --name DESCRIPTION --in FILE --out FILE
# --out may name the --in file: it is then signed in place.
#
# A release signature needs the time stamp: without TIMESTAMP_URL this refuses to sign, unless
# VELMORA_TEST_SIGNING=1 says that the signature is a test's (its certificate lives for days).
set -euo pipefail
key_args=() name="" input="" output=""
while [ $# -gt 0 ]; do
  case $1 in
    --certs | --key | --pkcs12 | --readpass) key_args+=("-${1#--}" "$2"); shift 2 ;;
    --name) name=$2; shift 2 ;;
    --in) input=$2; shift 2 ;;
    --out) output=$2; shift 2 ;;
    *) echo "sign.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ ${#key_args[@]} -eq 0 ] || [ -z "$name" ] || [ -z "$input" ] || [ -z "$output" ]; then
  sed -n '6,8p' "$0" >&2
  exit 2
fi
stamp=()
if [ -n "${TIMESTAMP_URL:-}" ]; then
  stamp=(-ts "$TIMESTAMP_URL")
elif [ "${VELMORA_TEST_SIGNING:-}" != 1 ]; then
  echo "sign.sh: TIMESTAMP_URL is not set; a release signature needs a time stamp (the RFC 3161" \
    "server of your certificate authority). Only tests sign without one (VELMORA_TEST_SIGNING=1)." >&2
  exit 1
fi
# osslsigncode writes a new file; the signed copy takes the input's place only when complete.
tmp=$(mktemp -d "$(dirname "$output")/.signing-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
osslsigncode sign "${key_args[@]}" -h sha256 -n "$name" -i https://tessaline.de \
  "${stamp[@]}" -in "$input" -out "$tmp/signed" >/dev/null
mv -f "$tmp/signed" "$output"
