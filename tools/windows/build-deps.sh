#!/bin/bash
# Cross-builds the third-party libraries that Debian does not ship for mingw-w64 from Debian's own
# source packages (apt-get source), for the Windows build: libcurl (HTTP and HTTPS only, Schannel),
# libsodium (static, minimal), brotli (the decoder the host serves the page with), fmt and zstd's
# decoder (the launcher rebuilds executables from packages, it never compresses).
# Everything lands in DEPS_DIR (src/, build/, prefix/); a library whose stamp exists is not built
# again, so a second run only checks the stamps.
#
# Usage: build-deps.sh DEPS_DIR
set -euo pipefail

deps=$(realpath -m "$1")
src=$deps/src
prefix=$deps/prefix
build=$deps/build
toolchain=$(realpath "$(dirname "$0")/../../cmake/mingw-w64.cmake")
jobs=$(nproc)
host=x86_64-w64-mingw32
mkdir -p "$src" "$prefix" "$build"

# Unpacks Debian's source package into $src/$package (once). The version of the package's
# installed Linux build is preferred, so that both builds use the same library release.
fetch() {
  local package=$1 installed_binary=$2
  [ -d "$src/$package" ] && return
  local version
  version=$(dpkg-query -W -f='${source:Version}' "$installed_binary" 2>/dev/null || true)
  local work=$src/.fetch-$package
  rm -rf "$work"
  mkdir -p "$work"
  (
    cd "$work"
    if [ -z "$version" ] || ! apt-get source -qq "$package=$version" >/dev/null 2>&1; then
      apt-get source -qq "$package" >/dev/null 2>&1 || apt-get source -qq "$package/bookworm" >/dev/null
    fi
  ) || {
    echo "apt-get source $package failed: deb-src entries missing? (tools/install-windows-deps.sh adds them)" >&2
    exit 1
  }
  local dir
  dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)
  mv "$dir" "$src/$package"
  rm -rf "$work"
}

# Configures, builds and installs a CMake project into the prefix.
cmake_build() {
  local name=$1 source=$2
  shift 2
  cmake -S "$source" -B "$build/$name" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    "$@" >"$build/$name.configure.log"
  cmake --build "$build/$name" -j"$jobs" >"$build/$name.build.log"
  cmake --install "$build/$name" >"$build/$name.install.log"
}

built() { [ -f "$prefix/.$1.stamp" ]; }
stamp() { touch "$prefix/.$1.stamp"; echo "  $1: built (${SECONDS}s)"; }

# nlohmann-json is header-only: Debian's own package serves both builds. Its folder alone is
# linked in, so that no other header of the build machine reaches the cross compiler.
mkdir -p "$prefix/include-json"
ln -sfn /usr/include/nlohmann "$prefix/include-json/nlohmann"

if ! built fmt; then
  fetch fmtlib libfmt-dev
  cmake_build fmt "$src/fmtlib" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
  stamp fmt
fi

if ! built brotli; then
  fetch brotli libbrotli-dev
  cmake_build brotli "$src/brotli" -DBROTLI_DISABLE_TESTS=ON
  # Brotli builds its libraries both shared and static; keep only the static ones.
  rm -f "$prefix"/lib/libbrotli*.dll.a "$prefix"/bin/libbrotli*.dll
  stamp brotli
fi

if ! built curl; then
  fetch curl libcurl4-openssl-dev
  cmake_build curl "$src/curl" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_WIN32_IDN=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_BUNDLE=none \
    -DCURL_CA_PATH=none -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_KERBEROS_AUTH=ON
  stamp curl
fi

if ! built sodium; then
  fetch libsodium libsodium-dev
  # Debian's source of this release comes without a generated configure script.
  [ -x "$src/libsodium/configure" ] || (cd "$src/libsodium" && autoreconf -fi >/dev/null 2>&1)
  mkdir -p "$build/sodium"
  (
    cd "$build/sodium"
    "$src/libsodium/configure" --host=$host --prefix="$prefix" --disable-shared --enable-static \
      --enable-minimal --disable-dependency-tracking CC=$host-gcc-posix \
      CFLAGS="-O2" >configure.log
    make -j"$jobs" >build.log 2>&1
    make install >install.log
  )
  stamp sodium
fi

if ! built zstd; then
  fetch libzstd libzstd-dev
  # The library's own Makefile, out of the source tree, with the decoder alone: no compressor,
  # no dictionary builder, no legacy formats, no assembly (its .S files are for ELF targets),
  # built for size (the launcher decodes one executable per update: speed hardly matters), with
  # its error texts kept for the log.
  rm -rf "$build/zstd"
  cp -a "$src/libzstd/lib" "$build/zstd"
  make -C "$build/zstd" -j"$jobs" libzstd.a CC=$host-gcc-posix AR=$host-ar \
    ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_MINIFY=1 ZSTD_STRIP_ERROR_STRINGS=0 \
    ZSTD_NO_ASM=1 >"$build/zstd.build.log" 2>&1
  install -m 644 "$build/zstd/libzstd.a" "$prefix/lib/libzstd.a"
  install -m 644 "$build/zstd/zstd.h" "$build/zstd/zstd_errors.h" "$prefix/include/"
  stamp zstd
fi
