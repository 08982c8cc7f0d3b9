#!/bin/sh
# windows_zip_test.sh BUILD_DIR: the Windows install, as the installer and the zip hold it, is the plug-in
# layout of OBS 30 and later: vesper-music-view/bin/64bit/vesper-music-view.dll and its data beside, with
# the manifest OBS's plug-in manager reads (of the build's version).
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$1" --prefix "$scratch" --strip >/dev/null
root=vesper-music-view
for f in bin/64bit/vesper-music-view.dll data/overlay/index.html data/overlay/overlay.js data/locale/en-US.ini \
	data/card/card.effect data/manifest.json; do
	[ -f "$scratch/$root/$f" ] || { echo "the Windows layout lacks $f"; exit 1; }
done
extra=$(cd "$scratch" && find . -type f | grep -v -e "^./$root/bin/64bit/vesper-music-view.dll\$" -e "^./$root/data/" || true)
[ -z "$extra" ] || { echo "unexpected files: $extra"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt")
python3 - "$scratch/$root/data/manifest.json" "$version" <<'PY'
import json, sys
manifest = json.load(open(sys.argv[1]))
assert manifest["display_name"] == "VesperMusicView", manifest
assert manifest["id"] == "vesper-music-view", manifest
assert manifest["version"] == sys.argv[2], (manifest["version"], sys.argv[2])
assert manifest["description"] and manifest["urls"]["website"].startswith("https://"), manifest
PY
echo "Windows layout ok ($(wc -c <"$scratch/$root/bin/64bit/vesper-music-view.dll") bytes, stripped, version $version)"
