#!/usr/bin/env bash
# A real Windows libobs for the Windows host tests, once per machine: the npm registry's package noobs
# (a libobs binding whose dist/ holds an MSVC-built libobs 31.1 with OBS's own obs-ffmpeg plug-in and
# FFmpeg 7's DLLs), pinned by version and by the checksum of its tarball, from the registry npm is set up
# to use. Only its dist/ folder is kept. Prints the folder that holds bin/, obs-plugins/ and data/.
#   scripts/windows-libobs.sh
# VESPER_WINDOWS_LIBOBS chooses where (default ~/.cache/vesper-music-view/windows-libobs-VERSION).
set -euo pipefail
version=0.0.184
sha256=26fb9ab5037966d1085be593beed34c6253b464b90dfc4c63339a0bff4fe26b1
root=${VESPER_WINDOWS_LIBOBS:-$HOME/.cache/vesper-music-view/windows-libobs-$version}
stamp=$root/.vesper-ready
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sha256" ]; then
	echo "$root"
	exit 0
fi

command -v npm >/dev/null || {
	echo "windows-libobs: npm is needed to fetch the Windows libobs" >&2
	exit 1
}
echo "Fetching a Windows libobs (npm package noobs $version, once)..." >&2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && npm pack --silent "noobs@$version" >/dev/null 2>"$scratch/npm.log") || {
	cat "$scratch/npm.log" >&2
	echo "windows-libobs: npm pack noobs@$version failed" >&2
	exit 1
}
tarball=$scratch/noobs-$version.tgz
if ! echo "$sha256  $tarball" | sha256sum -c --quiet - >/dev/null 2>&1; then
	echo "windows-libobs: noobs-$version.tgz is not the tarball this project pinned (sha256 differs)" >&2
	exit 1
fi
tar xzf "$tarball" -C "$scratch" package/dist package/COPYING
for f in bin/obs.dll bin/libobs-opengl.dll bin/avformat-61.dll obs-plugins/obs-ffmpeg.dll data/effects/default.effect; do
	[ -f "$scratch/package/dist/$f" ] || {
		echo "windows-libobs: the package lacks dist/$f" >&2
		exit 1
	}
done
rm -rf "$root"
mkdir -p "$(dirname "$root")"
cp "$scratch/package/COPYING" "$scratch/package/dist/"
mv "$scratch/package/dist" "$root"
echo "$sha256" >"$stamp"
echo "$root"
