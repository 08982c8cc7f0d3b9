#!/usr/bin/env bash
# The Windows installer and zip of a Windows build: its install, stripped, in the layout of OBS 30 and
# later (vesper-music-view/bin/64bit/vesper-music-view.dll, vesper-music-view/data/), packed by NSIS and
# by zip. The version is the build's own.
#   scripts/windows-installer.sh BUILD_DIR OUT_DIR    makes OUT_DIR/vesper-music-view-VERSION-windows-x64-setup.exe
#                                                     and OUT_DIR/vesper-music-view-VERSION-windows-x64.zip
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || {
	echo "windows-installer: $build has no project version (not a configured build?)" >&2
	exit 1
}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" --strip >/dev/null
name=vesper-music-view-$version-windows-x64
makensis -V2 -WX -NOCD -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out/$name-setup.exe" \
	"$root/packaging/windows/installer.nsi" >&2
rm -f "$out/$name.zip"
(cd "$stage" && zip -qr "$out/$name.zip" vesper-music-view)
