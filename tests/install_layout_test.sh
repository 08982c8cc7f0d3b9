#!/usr/bin/env bash
# Installs both layouts into a scratch folder and checks that OBS would find the module and its data.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
libdir=$(pkg-config --variable=libdir libobs)
prefix=$(pkg-config --variable=prefix libobs)

DESTDIR="$scratch/system" cmake --install "$build" >/dev/null
for f in "$libdir/obs-plugins/vesper-music-view.so" \
	"$prefix/share/obs/obs-plugins/vesper-music-view/overlay/index.html" \
	"$prefix/share/obs/obs-plugins/vesper-music-view/locale/en-US.ini" \
	"$prefix/share/obs/obs-plugins/vesper-music-view/manifest.json"; do
	[ -f "$scratch/system$f" ] || { echo "system layout lacks $f"; exit 1; }
done

cmake -S "$(dirname "$0")/.." -B "$scratch/user-build" -G Ninja -DVESPER_INSTALL_LAYOUT=user -DBUILD_TESTING=OFF \
	-DVESPER_BUILD_BENCH=OFF >/dev/null
cmake --build "$scratch/user-build" --target vesper-music-view >/dev/null
cmake --install "$scratch/user-build" --prefix "$scratch/user/vesper-music-view" >/dev/null
for f in bin/64bit/vesper-music-view.so data/overlay/index.html data/locale/en-US.ini data/manifest.json; do
	[ -f "$scratch/user/vesper-music-view/$f" ] || { echo "user layout lacks $f"; exit 1; }
done
echo "install layouts ok"
