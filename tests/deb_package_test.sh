#!/bin/sh
# deb_package_test.sh BUILD_DIR: makes the Debian package from a build and checks it as a user's apt would
# meet it: its files, that the module needs only libobs and the C/C++ runtimes (nothing of cpp-httplib or
# TagLib, which are compiled in) and exports only its entry points, that Depends covers what
# dpkg-shlibdeps finds and names libobs under both its package names, that lintian finds nothing; then it
# unpacks it into a throw-away root and loads the module from there into real libobs.
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
	echo "$*"
	exit 1
}
(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/*.deb)
dpkg-deb -x "$deb" "$scratch/root"
libdir=$(pkg-config --variable=libdir libobs)
module="$scratch/root$libdir/obs-plugins/vesper-music-view.so"
data="$scratch/root/usr/share/obs/obs-plugins/vesper-music-view"
doc="$scratch/root/usr/share/doc/vesper-music-view"
for f in "$module" "$data/overlay/index.html" "$data/overlay/overlay.js" "$data/overlay/overlay.css" \
	"$data/locale/en-US.ini" "$data/manifest.json" "$doc/copyright" "$doc/changelog.gz"; do
	[ -f "$f" ] || fail "the package lacks ${f#$scratch/root}"
done
# One version: the package's, the manifest's (OBS's plug-in manager) and the changelog's.
version=$(dpkg-deb -f "$deb" Version)
grep -q "\"version\": \"$version\"" "$data/manifest.json" || fail "manifest.json is not of version $version"
[ "$(zcat "$doc/changelog.gz" | sed -n '1s/.*(\(.*\)).*/\1/p')" = "$version" ] || fail "the changelog does not begin with $version"

needed=$(objdump -p "$module" | awk '$1 == "NEEDED" { print $2 }' | sort | tr '\n' ' ')
for lib in $needed; do
	case $lib in
	libobs.so.* | libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.* | libsqlite3.so.* | ld-linux-*) ;;
	*) fail "the module needs $lib (NEEDED: $needed)" ;;
	esac
done
exported=$(nm -D --defined-only "$module" | awk '{ print $3 }' | grep -v '^obs_module_' || true)
[ -z "$exported" ] || fail "the module exports more than its entry points: $exported"

depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
*"libobs0 (>= 29) | libobs0t64"*) ;;
*) fail "Depends does not name libobs under both its names: $depends" ;;
esac
case "$depends" in
*httplib* | *libtag*) fail "Depends names a library that is compiled in: $depends" ;;
esac
mkdir -p "$scratch/shlibs/debian"
printf 'Source: x\n\nPackage: x\nArchitecture: any\n' >"$scratch/shlibs/debian/control"
found=$(cd "$scratch/shlibs" && dpkg-shlibdeps -O -e "$module" 2>/dev/null | sed 's/^shlibs:Depends=//')
for package in $(echo "$found" | tr ',' '\n' | sed 's/ *\([^ (]*\).*/\1/'); do
	case "$package" in
	libobs0) ;; # named under both its names above
	*) case "$depends" in *"$package "*) ;; *) fail "Depends lacks $package (dpkg-shlibdeps: $found)" ;; esac ;;
	esac
done

if command -v lintian >/dev/null 2>&1; then
	report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
	[ -z "$report" ] || fail "lintian: $report"
fi
# apt on this machine resolves every dependency (a simulation: nothing is installed).
plan=$(apt-get -s -q install "$(realpath "$deb")" 2>&1) || fail "apt cannot install the package: $plan"
case "$plan" in
*"Inst vesper-music-view "* | *"vesper-music-view is already the newest version"*) ;;
*) fail "apt would not install the package: $plan" ;;
esac
echo "package: $(basename "$deb"); Depends: $depends; NEEDED: $needed; apt on this machine: installable"
"$here/own_network.sh" "$build/tests/load-installed" "$module" "$data"
