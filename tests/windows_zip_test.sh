#!/bin/sh
# windows_zip_test.sh BUILD_DIR: the Windows install, as scripts/package.sh zips it, is OBS's Windows
# plug-in layout: the module in obs-plugins/64bit, its data in data/obs-plugins/vesper-music-view.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$1" --prefix "$scratch" --strip >/dev/null
for f in obs-plugins/64bit/vesper-music-view.dll data/obs-plugins/vesper-music-view/overlay/index.html \
	data/obs-plugins/vesper-music-view/overlay/overlay.js data/obs-plugins/vesper-music-view/locale/en-US.ini; do
	[ -f "$scratch/$f" ] || { echo "the Windows layout lacks $f"; exit 1; }
done
extra=$(cd "$scratch" && find . -type f | grep -v -e '^./obs-plugins/64bit/vesper-music-view.dll$' \
	-e '^./data/obs-plugins/vesper-music-view/' || true)
[ -z "$extra" ] || { echo "unexpected files: $extra"; exit 1; }
echo "Windows layout ok ($(wc -c <"$scratch/obs-plugins/64bit/vesper-music-view.dll") bytes, stripped)"
