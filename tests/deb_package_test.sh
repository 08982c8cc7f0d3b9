#!/bin/sh
# deb_package_test.sh BUILD_DIR: makes the Debian package from a build, unpacks it into a throw-away root,
# checks its files and dependencies, and loads the unpacked module into real libobs.
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/*.deb)
dpkg-deb -x "$deb" "$scratch/root"
libdir=$(pkg-config --variable=libdir libobs)
module="$scratch/root$libdir/obs-plugins/vesper-music-view.so"
data="$scratch/root/usr/share/obs/obs-plugins/vesper-music-view"
for f in "$module" "$data/overlay/index.html" "$data/overlay/overlay.js" "$data/overlay/overlay.css" \
	"$data/locale/en-US.ini"; do
	[ -f "$f" ] || { echo "the package lacks ${f#$scratch/root}"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in obs-studio libobs0 libcpp-httplib0.11 libtag1v5; do
	case "$depends" in
	*"$d"*) ;;
	*) echo "Depends lacks $d: $depends"; exit 1 ;;
	esac
done
echo "package: $(basename "$deb"); Depends: $depends"
"$here/own_network.sh" "$build/tests/load-installed" "$module" "$data"
