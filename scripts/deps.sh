#!/usr/bin/env bash
# The libraries compiled into the module, from Debian's source packages at pinned versions, built once
# per platform (static, position-independent, their symbols hidden) into .deps/<platform>:
#   TagLib 1.13          tags and embedded pictures
#   GNU libmicrohttpd 0.9.75  the embedded HTTP server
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

fetch taglib "$taglib_version" taglib
fetch libmicrohttpd "$mhd_version" libmicrohttpd
fetch obs-studio "$obs_source_version" obs-studio
[ "$platform" = windows ] && fetch cpp-httplib "$httplib_version+ds" cpp-httplib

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
	mkdir -p "$prefix/include/httplib"
	cp "$src/cpp-httplib-$httplib_version+ds/httplib.h" "$prefix/include/httplib/"
fi
echo "$want" >"$stamp"
