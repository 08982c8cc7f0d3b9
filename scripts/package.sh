#!/usr/bin/env bash
# Release packages, into dist/, building only what they hold:
#   vesper-music-view_VERSION_amd64.deb              Debian/Ubuntu: OBS's system plug-in folders
#   vesper-music-view-VERSION-windows-x64.zip        Windows: unpacks into the OBS program folder
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
version=$(sed -n 's/^project(VesperMusicView LANGUAGES C CXX VERSION \([0-9.]*\)).*/\1/p' CMakeLists.txt)
rm -rf dist
mkdir -p dist

# Linux: a release build of the module, packed by CPack.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVESPER_BUILD_BENCH=OFF \
	-DVESPER_INSTALL_LAYOUT=system >/dev/null
cmake --build build-release --target vesper-music-view package-changelog
(cd build-release && cpack -G DEB -B "$PWD/../dist" >/dev/null)
rm -rf dist/_CPack_Packages
lintian --tag-display-limit 0 dist/*.deb 2>&1 | grep -v 'running with root privileges' || true

# Windows: the cross-built module, stripped, in OBS's Windows layout.
cmake -S . -B build-win-release -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVESPER_BUILD_BENCH=OFF >/dev/null
cmake --build build-win-release --target vesper-music-view
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cmake --install build-win-release --prefix "$staging" --strip >/dev/null
(cd "$staging" && zip -qr "$OLDPWD/dist/vesper-music-view-$version-windows-x64.zip" obs-plugins data)

ls -l dist
