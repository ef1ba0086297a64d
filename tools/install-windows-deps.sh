#!/bin/sh
# Installs what the Windows build and its tests need on Debian 12: the mingw-w64 cross compiler
# (posix thread model, for std::thread), its binutils, Wine, minisign and openssl (the test
# build's signing key and authority), NSIS (the setup program), osslsigncode (Authenticode
# signatures), 7-Zip (p7zip-full: the tests unpack setups to check every program inside), and
# the source indexes from which the build fetches the
# third-party libraries Debian does not ship for mingw (apt-get source).
# Called by install-deps.sh --test; run as root.
#
# The WebView2 SDK comes from NuGet through the .NET SDK's `dotnet restore`
# (tools/windows/webview2-sdk.sh). Debian 12 has no package of the .NET SDK; the build machines
# bring it (/usr/share/dotnet, `dotnet` on PATH), and the SDK script says what to install where
# it is missing.
set -eu

packages="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 dpkg-dev
  autoconf automake libtool minisign openssl nsis osslsigncode p7zip-full"

# apt-get source needs deb-src entries. Mirror every Debian archive entry the machine already
# uses (same addresses, suites and keys) as a deb-src entry, once.
src_list=/etc/apt/sources.list.d/velmora-deb-src.sources
added_sources=no
if ! grep -rqs '^[[:space:]]*\(Types:.*deb-src\|deb-src \)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    grep -qs 'debian-archive-keyring' "$f" || continue
    sed 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$f" >>"$tmp"
    printf '\n' >>"$tmp"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -n 's/^deb \(.*\/debian\(-security\)\{0,1\}\/\{0,1\} .*\)$/deb-src \1/p' "$f" >>"$tmp.list"
  done
  if [ -s "$tmp" ]; then
    mv "$tmp" "$src_list"
    chmod 644 "$src_list"
    added_sources=yes
  fi
  if [ -s "$tmp.list" ]; then
    mv "$tmp.list" /etc/apt/sources.list.d/velmora-deb-src.list
    chmod 644 /etc/apt/sources.list.d/velmora-deb-src.list
    added_sources=yes
  fi
  rm -f "$tmp" "$tmp.list"
fi

if [ "$added_sources" = yes ]; then
  apt-get update -qq
fi
# shellcheck disable=SC2086
"$(dirname "$0")/apt-install-missing.sh" $packages
