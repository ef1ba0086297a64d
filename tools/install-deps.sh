#!/bin/sh
# Installs the Debian packages that building, running and testing Velmora need, only those
# that are missing. Run as root on Debian 12. `--test` adds what the tests need, `--demo` what
# `make demo` needs.
set -eu

packages="
  cmake g++ make pkg-config ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev
  libssl-dev libfmt-dev libxdamage-dev libsodium-dev binutils-dev libzstd-dev
  xvfb xauth openbox x11-utils xdotool imagemagick
"
# `make demo` publishes a release as the README says: signs it, serves it with nginx over HTTPS.
if [ "${1:-}" = "--demo" ]; then
  packages="$packages minisign nginx-light openssl curl python3"
fi
if [ "${1:-}" = "--test" ]; then
  packages="$packages
    googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev openssl curl
    python3 desktop-file-utils binutils-mingw-w64-x86-64 chromium clang-16 libclang-rt-16-dev
    mount minisign nginx-light ccache zstd bsdiff squid
  "
fi
command -v node >/dev/null 2>&1 || packages="$packages nodejs"
command -v npm >/dev/null 2>&1 || packages="$packages npm"

# shellcheck disable=SC2086
"$(dirname "$0")/apt-install-missing.sh" $packages

# The Windows build (mingw-w64, Wine, Debian's source indexes) for the tests.
if [ "${1:-}" = "--test" ]; then
  "$(dirname "$0")/install-windows-deps.sh"
fi
