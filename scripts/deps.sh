#!/usr/bin/env bash
# The libraries compiled into the module, from Debian's source packages at pinned versions, built once
# per platform (static, position-independent, their symbols hidden) into .deps/<platform>:
#   TagLib 1.13          tags and embedded pictures
#   GNU libmicrohttpd 0.9.75  the embedded HTTP server
#   libebur128 1.2.6     loudness measurement (one C file, compiled by the project's own build)
#   SQLite 3.40.1        the library database, for Windows only (Linux uses Debian's own)
# obs-websocket's plug-in API header (GPL-2.0-or-later C, from OBS 29.0.2's source package: its
# websocket part), and, for the Windows tests only, cpp-httplib's single header (their HTTP client).
#   scripts/deps.sh linux|windows
# Idempotent: a platform is rebuilt only when this script changes.
set -euo pipefail
cd "$(dirname "$0")/.."
platform=$1
top=$PWD/.deps
src=$top/src

taglib_version=1.13
mhd_version=0.9.75
ebur128_version=1.2.6
sqlite_version=3.40.1
httplib_version=0.11.4
obs_source_version=29.0.2+dfsg

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

# Debian's source index for the archive and releases this machine already uses: every "deb" entry of its
# own apt configuration again as "deb-src".
add_source_index() {
	local tmp
	tmp=$(mktemp -d)
	for f in /etc/apt/sources.list.d/*.sources; do
		[ -f "$f" ] || continue
		case $f in */vesper-deb-src.sources) continue ;; esac
		# deb822 stanzas of type deb, again as deb-src
		awk 'BEGIN { RS = ""; ORS = "\n\n" }
			/(^|\n)Types:[^\n]*deb([ \n]|$)/ && !/(^|\n)Enabled: *no/ {
				sub(/Types:[^\n]*/, "Types: deb-src"); print
			}' "$f" >>"$tmp/vesper-deb-src.sources"
	done
	for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
		[ -f "$f" ] || continue
		case $f in */vesper-deb-src.list) continue ;; esac
		sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$tmp/vesper-deb-src.list"
	done
	local found=0
	for f in "$tmp"/*; do
		if [ -s "$f" ]; then
			$sudo_cmd install -m 644 "$f" /etc/apt/sources.list.d/
			found=1
		fi
	done
	rm -rf "$tmp"
	if [ $found = 0 ]; then
		echo "deps: no Debian archive in this machine's apt configuration" >&2
		exit 1
	fi
	$sudo_cmd apt-get update -qq
}

# Fetches a source package and checks that it is the pinned upstream version.
fetch() {
	local package=$1 version=$2 dir=$3
	[ -d "$src/$dir-$version" ] && return
	if ! apt-get source --print-uris -qq "$package" >/dev/null 2>&1; then
		add_source_index
	fi
	mkdir -p "$src"
	(cd "$src" && apt-get source -qq "$package" >/dev/null 2>&1) || {
		echo "deps: apt-get source $package failed" >&2
		exit 1
	}
	if [ ! -d "$src/$dir-$version" ]; then
		echo "deps: $package is not at version $version here: $(ls -d "$src/$dir"-* 2>/dev/null)" >&2
		exit 1
	fi
}

# Fetches only a source package's upstream tarball, checked against the archive's checksum: for a library
# the project compiles itself, whose Debian part it does not need.
fetch_orig() {
	local package=$1 version=$2 dir=$3
	[ -d "$src/$dir-$version" ] && return
	if ! apt-get source --print-uris -qq "$package" >/dev/null 2>&1; then
		add_source_index
	fi
	mkdir -p "$src"
	local line file sum
	line=$(apt-get source --print-uris -qq "$package" | grep "_$version\.orig\.tar" | head -n 1 || true)
	file=$(echo "$line" | awk '{print $2}')
	sum=$(echo "$line" | sed -n 's/.*SHA256:\([0-9a-f]*\).*/\1/p')
	if [ -z "$file" ] || [ -z "$sum" ]; then
		echo "deps: $package is not at version $version here" >&2
		exit 1
	fi
	# The download may fail on the Debian part after the tarball is in; the checksum decides.
	(cd "$src" && apt-get source --download-only -qq "$package" >/dev/null 2>&1) || true
	if ! echo "$sum  $src/$file" | sha256sum -c --quiet - >/dev/null 2>&1; then
		echo "deps: apt-get source $package failed" >&2
		exit 1
	fi
	tar xf "$src/$file" -C "$src"
	[ -d "$src/$dir-$version" ] || {
		echo "deps: $file has no $dir-$version" >&2
		exit 1
	}
}

fetch taglib "$taglib_version" taglib
fetch libmicrohttpd "$mhd_version" libmicrohttpd
fetch obs-studio "$obs_source_version" obs-studio
fetch_orig libebur128 "$ebur128_version" libebur128
if [ "$platform" = windows ]; then
	fetch cpp-httplib "$httplib_version+ds" cpp-httplib
	fetch_orig sqlite3 "$sqlite_version" sqlite3
fi

prefix=$top/$platform
stamp=$prefix/.built
want=$(sha256sum "$0" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
	exit 0
fi
echo "Building TagLib $taglib_version and libmicrohttpd $mhd_version for $platform (once)..." >&2
rm -rf "$prefix" "$top/build-$platform"
mkdir -p "$prefix" "$top/build-$platform"
jobs=$(nproc)

case $platform in
linux)
	cmake_toolchain=()
	host=()
	cflags="-O2 -fPIC -fvisibility=hidden -fstack-protector-strong -D_FORTIFY_SOURCE=2"
	;;
windows)
	cmake_toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake")
	host=(--host=x86_64-w64-mingw32)
	cflags="-O2"
	export CC=x86_64-w64-mingw32-gcc-posix
	;;
*)
	echo "deps: unknown platform $platform" >&2
	exit 2
	;;
esac

# TagLib: static, no zlib (no compressed ID3v2 frames), utfcpp from Debian's headers as Debian builds it.
cmake -S "$src/taglib-$taglib_version" -B "$top/build-$platform/taglib" -G Ninja "${cmake_toolchain[@]}" \
	-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DWITH_ZLIB=OFF \
	-DVISIBILITY_HIDDEN=ON -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_BINDINGS=OFF -DBUILD_TESTING=OFF \
	-DBUILD_EXAMPLES=OFF -DCMAKE_CXX_FLAGS="$cflags -I/usr/include/utf8cpp" >/dev/null
cmake --build "$top/build-$platform/taglib" >/dev/null
cmake --install "$top/build-$platform/taglib" >/dev/null

# libmicrohttpd: plain HTTP only (no TLS, authentication, upgrade or form parsing), no messages.
mkdir -p "$top/build-$platform/mhd"
(
	cd "$top/build-$platform/mhd"
	CFLAGS="$cflags" "$src/libmicrohttpd-$mhd_version/configure" -q "${host[@]}" --prefix="$prefix" \
		--enable-static --disable-shared --with-pic --disable-https --disable-curl --disable-doc \
		--disable-examples --disable-messages --disable-postprocessor --disable-dauth --disable-bauth \
		--disable-httpupgrade --disable-nls --disable-thread-names >/dev/null
	# Its functions are ours alone: neither exported from the DLL nor visible outside the module.
	sed -i "s/^#define _MHD_EXTERN .*/#define _MHD_EXTERN extern/" MHD_config.h
	make -s -j"$jobs" -C src/microhttpd >/dev/null
	make -s -C src/microhttpd install >/dev/null
	make -s -C src/include install >/dev/null
)

if [ "$platform" = windows ]; then
	# SQLite: its one-file form is generated from the source tree (with tclsh), then cross-compiled.
	mkdir -p "$top/build-$platform/sqlite"
	(
		cd "$top/build-$platform/sqlite"
		CC=gcc "$src/sqlite3-$sqlite_version/configure" -q >/dev/null
		make -s sqlite3.c >/dev/null
		x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 \
			-DSQLITE_API= -c sqlite3.c -o sqlite3.o
		x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o
		cp sqlite3.h "$prefix/include/"
	)
	mkdir -p "$prefix/include/httplib"
	cp "$src/cpp-httplib-$httplib_version+ds/httplib.h" "$prefix/include/httplib/"
fi
echo "$want" >"$stamp"
