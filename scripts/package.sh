#!/usr/bin/env bash
# Release packages, into dist/:
#   vesper-music-view_VERSION_amd64.deb              Debian/Ubuntu: OBS's system plug-in folders
#   vesper-music-view-VERSION-windows-x64.zip        Windows: unpacks into the OBS program folder
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
version=$(sed -n 's/^project(VesperMusicView LANGUAGES CXX VERSION \([0-9.]*\)).*/\1/p' CMakeLists.txt)
rm -rf dist
mkdir -p dist

# Linux: a release build, packed by CPack with the dependencies dpkg-shlibdeps finds.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVESPER_BUILD_BENCH=OFF \
	-DVESPER_INSTALL_LAYOUT=system >/dev/null
cmake --build build-release
(cd build-release && cpack -G DEB -B "$PWD/../dist" >/dev/null)
rm -rf dist/_CPack_Packages

# Windows: the cross-built module, stripped, in OBS's Windows layout.
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cmake --install build-win --prefix "$staging" --strip >/dev/null
(cd "$staging" && zip -qr "$OLDPWD/dist/vesper-music-view-$version-windows-x64.zip" obs-plugins data)

ls -l dist
