#!/usr/bin/env bash
# The host tests against the OBS Studio that streamers run (32.x, Debian sid's, in the root that
# scripts/sid-root.sh makes), loading the module exactly as the Debian package built here on Debian 12
# ships it; then that package installed by apt in the root, and loaded from where it installed; then the
# OBS app of the root with that module, driven through obs-websocket.
#   scripts/obs32-tests.sh [CTEST_ARGS...]
# Needs root (a chroot in a mount namespace of its own: nothing stays mounted) and the plain build.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
root=$(scripts/sid-root.sh)
obs_version=$(cat "$root/.vesper-obs-version")
echo "Host tests in OBS $obs_version (Debian sid root $root)"

# The module as the package ships it, and the test build of the module beside it.
shipped=$top/build-obs32/shipped
rm -rf "$shipped"
mkdir -p "$shipped"
(cd build && cpack -G DEB -B "$shipped/package" >/dev/null)
deb=$(ls "$shipped"/package/*.deb)
dpkg-deb -x "$deb" "$shipped/unpacked"
module=$(find "$shipped/unpacked" -name vesper-music-view.so)
seams=$top/build/plugin/vesper-music-view-seams.so

# In the root: the same path for the checkout, fresh /tmp, the machine's /dev (FUSE) and /proc.
in_root() {
	unshare --mount --propagation private -- sh -c '
		root=$1 top=$2
		shift 2
		mount -t proc proc "$root/proc"
		mount --rbind /dev "$root/dev"
		mount --rbind /sys "$root/sys"
		mount -t tmpfs tmpfs "$root/tmp"
		mkdir -p "$root$top"
		mount --bind "$top" "$root$top"
		exec chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
	' sh "$root" "$top" "$@"
}

status=0
in_root sh -c "cmake -S '$top' -B '$top/build-obs32/tests' -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DVESPER_HOST_TESTS_ONLY=ON -DVESPER_PREBUILT_MODULE='$module' -DVESPER_PREBUILT_SEAMS_MODULE='$seams' \
	>/dev/null && cmake --build '$top/build-obs32/tests'"
in_root ctest --test-dir "$top/build-obs32/tests" --output-on-failure -j2 "$@" || status=1

# The package installed by apt, with every dependency resolved there, and loaded from its installed paths.
cp "$deb" "$root/var/cache/vesper-music-view.deb"
if in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /var/cache/vesper-music-view.deb >/dev/null' &&
	in_root "$top/tests/own_network.sh" "$top/build-obs32/tests/tests/load-installed" \
		/usr/lib/x86_64-linux-gnu/obs-plugins/vesper-music-view.so /usr/share/obs/obs-plugins/vesper-music-view; then
	echo "package installed by apt and loaded in OBS $obs_version: ok"
else
	echo "package installed by apt in OBS $obs_version: FAILED"
	status=1
fi
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq vesper-music-view >/dev/null' || true
rm -f "$root/var/cache/vesper-music-view.deb"

# The shipped module in OBS 32's own app, driven through its obs-websocket: OBS runs in the root, the
# client (Node.js) here, both in one network of their own.
data=$shipped/unpacked/usr/share/obs/obs-plugins/vesper-music-view
rm -rf "$top/build-obs32/app"
if VESPER_SID_ROOT=$root VESPER_OBS_COMMAND=$top/tests/obs_app/obs32_app.sh VESPER_APP_TMP=$top/build-obs32/app \
	VESPER_MODULE=$module VESPER_DATA=$data tests/own_network.sh node --test tests/obs_app/websocket.test.mjs; then
	echo "obs-websocket requests and events in the OBS $obs_version app: ok"
else
	echo "obs-websocket requests and events in the OBS $obs_version app: FAILED"
	status=1
fi
exit $status
