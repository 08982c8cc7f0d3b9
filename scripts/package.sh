#!/usr/bin/env bash
# Release packages, into dist/, building only what they hold:
#   vesper-music-view_VERSION_amd64.deb              Debian/Ubuntu: OBS's system plug-in folders
#   vesper-music-view-VERSION-windows-x64-setup.exe  Windows: installs into %ProgramData%\obs-studio\plugins
#   vesper-music-view-VERSION-windows-x64.zip        Windows: the same folder, to unpack there by hand
# dist/ is not kept in the repository: packages come from here only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
rm -rf dist
mkdir -p dist

# Linux: a release build of the module, packed by CPack.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVESPER_BUILD_BENCH=OFF \
	-DVESPER_INSTALL_LAYOUT=system >/dev/null
cmake --build build-release --target vesper-music-view package-changelog
(cd build-release && cpack -G DEB -B "$PWD/../dist" >/dev/null)
rm -rf dist/_CPack_Packages
lintian --tag-display-limit 0 dist/*.deb 2>&1 | grep -v 'running with root privileges' || true

# Windows: the cross-built module, stripped, in the plug-in layout of OBS 30 and later.
cmake -S . -B build-win-release -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVESPER_BUILD_BENCH=OFF >/dev/null
cmake --build build-win-release --target vesper-music-view
scripts/windows-installer.sh build-win-release dist

ls -l dist
