#!/usr/bin/env bash
# Builds the Windows dependency sysroot for the MinGW-w64 cross build: OpenSSL, SQLite,
# libarchive and RE2 from Debian's source packages, GoogleTest from Debian's sources, zlib from
# Debian's MinGW package, CLI11 and nlohmann-json as Debian's headers. Everything is static.
#
# The sysroot lives outside the clone, in a folder named by the pinned versions and the recipe
# number, and is reused when it is complete: only a change of versions, or of the way they are
# built (bump `recipe` then), builds it again.
# Prints the sysroot's path as its last line.
#
#   scripts/build_windows_deps.sh            # KARVELT_WINDOWS_DEPS_CACHE overrides the cache
set -euo pipefail
cd "$(dirname "$0")/.."

readonly openssl_version=3.0.20-1~deb12u2
readonly sqlite_version=3.40.1-2+deb12u2
readonly libarchive_version=3.6.2-1+deb12u5
readonly re2_version=20220601+dfsg-1
readonly host=x86_64-w64-mingw32
readonly recipe=3

cache=${KARVELT_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/karvelt-windows-deps}
key="openssl-${openssl_version}_sqlite-${sqlite_version}_libarchive-${libarchive_version}"
key+="_re2-${re2_version}_gtest-$(dpkg-query -W -f='${Version}' googletest)_recipe-${recipe}"
key=${key//[~+:]/-}
sysroot="$cache/$key"
if [[ -f "$sysroot/.complete" ]]; then
  echo "$sysroot"
  exit 0
fi

scripts/bootstrap.sh
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  libz-mingw-w64-dev wine64 wine dpkg-dev tcl unicode-data googletest libcli11-dev
  nlohmann-json3-dev ninja-build cmake perl python3 make)
missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "build_windows_deps: installing ${missing[*]}" >&2
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/karvelt-windows-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Built in place beside its final name (the installed CMake files remember where), renamed
# once complete; an interrupted build leaves only the partial folder, removed by the next run.
prefix="$sysroot.partial"
# Partial folders are what interrupted builds left, of these versions or of others.
rm -rf "$cache"/*.partial
mkdir -p "$prefix"/{include,lib/pkgconfig}
jobs=$(nproc)
log() { echo "build_windows_deps: $*" >&2; }

# Debian's source packages through a private source list, leaving /etc/apt alone.
fetch_sources() {
  local apt_dir="$work/apt"
  mkdir -p "$apt_dir/lists/partial" "$work/src"
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    > "$apt_dir/debian-src.sources"
  local options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir"
    -o "Dir::State::Lists=$apt_dir/lists")
  apt-get "${options[@]}" update -qq
  # apt downloads as user _apt when run as root.
  chmod 777 "$work/src"
  (cd "$work/src" && apt-get "${options[@]}" source --download-only -qq \
    "openssl=$openssl_version" "sqlite3=$sqlite_version" \
    "libarchive=$libarchive_version" "re2=$re2_version")
  local dsc
  for dsc in "$work"/src/*.dsc; do
    (cd "$work/src" && dpkg-source --no-check -x "$(basename "$dsc")" >/dev/null)
  done
}

toolchain_file="$work/toolchain.cmake"
cat > "$toolchain_file" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
cmake_build() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
}

build_sqlite() {
  log "SQLite"
  local source
  source=$(echo "$work"/src/sqlite3-*/)
  mkdir -p "$work/sqlite"
  (cd "$work/sqlite" && "$source/configure" >/dev/null && make -s sqlite3.c >/dev/null)
  "$host-gcc-posix" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_DEFAULT_FOREIGN_KEYS=0 \
    -c "$work/sqlite/sqlite3.c" -o "$work/sqlite/sqlite3.o"
  "$host-ar" rcs "$prefix/lib/libsqlite3.a" "$work/sqlite/sqlite3.o"
  cp "$work/sqlite/sqlite3.h" "$work/sqlite/sqlite3ext.h" "$prefix/include/"
}

build_re2() {
  log "RE2"
  local source
  source=$(echo "$work"/src/re2-*/)
  # The Debian tarball leaves out the generated Unicode tables; Debian makes them from the
  # unicode-data package (its patch pointing the generators there is applied on unpacking).
  (cd "$source" && perl re2/make_perl_groups.pl > re2/perl_groups.cc \
    && python3 re2/make_unicode_groups.py > re2/unicode_groups.cc \
    && python3 re2/make_unicode_casefold.py > re2/unicode_casefold.cc)
  cmake_build "$source" "$work/re2-build" -DRE2_BUILD_TESTING=OFF
  cmake --build "$work/re2-build" -j "$jobs" >/dev/null
  cmake --install "$work/re2-build" >/dev/null
  cat > "$prefix/lib/pkgconfig/re2.pc" <<EOF
prefix=\${pcfiledir}/../..
Name: re2
Description: RE2 regular expressions
Version: ${re2_version%%+*}
Libs: -L\${prefix}/lib -lre2
Cflags: -I\${prefix}/include
EOF
}

build_libarchive() {
  log "libarchive"
  local source feature features=()
  source=$(echo "$work"/src/libarchive-*/)
  for feature in OPENSSL MBEDTLS NETTLE LIBB2 LZ4 LZO LZMA ZSTD BZip2 LIBXML2 EXPAT \
    PCREPOSIX LibGCC CNG TAR CPIO CAT XATTR ACL ICONV TEST COVERAGE INSTALL; do
    features+=("-DENABLE_$feature=OFF")
  done
  # Its configure runs a test program for zlib's calling convention: under Wine (cmake 3.25
  # crashes on a cross-compiled try_run without an emulator).
  WINEDEBUG=-all cmake_build "$source" "$work/libarchive-build" -DENABLE_ZLIB=ON \
    -DZLIB_LIBRARY="/usr/$host/lib/libz.a" -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/wine \
    "${features[@]}"
  cmake --build "$work/libarchive-build" -j "$jobs" --target archive_static >/dev/null
  cp "$work/libarchive-build/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
  cp "$source/libarchive/archive.h" "$source/libarchive/archive_entry.h" "$prefix/include/"
}

build_openssl() {
  log "OpenSSL (the longest step)"
  local source
  source=$(echo "$work"/src/openssl-*/)
  # libcrypto and libssl, without the algorithms and formats the node never uses (the node signs
  # and seals with RSA, SHA-2, AES and scrypt, and its TLS 1.3 agrees keys over elliptic curves):
  # that halves the longest step of the build.
  local unused=(no-shared no-tests no-engine no-module no-legacy no-dso no-ssl3 no-comp
    no-idea no-mdc2 no-rc2 no-rc4 no-rc5 no-whirlpool no-seed no-camellia no-aria no-sm2 no-sm3
    no-sm4 no-srp no-cms no-cmp no-ts no-ocsp no-ct no-dsa no-ec2m no-gost no-siphash no-bf
    no-cast no-des no-dh no-md4 no-rmd160 no-blake2 no-poly1305 no-chacha no-ocb no-ui-console)
  (cd "$source" \
    && ./Configure mingw64 --cross-compile-prefix="$host-" --prefix="$prefix" --libdir=lib \
      "${unused[@]}" >/dev/null \
    && make -s -j "$jobs" build_generated >/dev/null 2>&1 \
    && make -s -j "$jobs" libcrypto.a libssl.a >/dev/null 2>&1)
  mkdir -p "$prefix/include/openssl"
  cp "$source"/include/openssl/*.h "$prefix/include/openssl/"
  cp "$source/libcrypto.a" "$source/libssl.a" "$prefix/lib/"
}

build_googletest() {
  log "GoogleTest"
  cmake_build /usr/src/googletest "$work/googletest-build" -Dgtest_disable_pthreads=OFF
  cmake --build "$work/googletest-build" -j "$jobs" >/dev/null
  cmake --install "$work/googletest-build" >/dev/null
}

copy_header_packages() {
  cp -r /usr/include/CLI /usr/include/nlohmann "$prefix/include/"
  mkdir -p "$prefix/share/cmake"
  cp -r /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

fetch_sources
build_sqlite
build_re2
build_googletest
build_libarchive
build_openssl
copy_header_packages
touch "$prefix/.complete"
rm -rf "$sysroot"
mv "$prefix" "$sysroot"
log "sysroot ready"
echo "$sysroot"
