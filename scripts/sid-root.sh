#!/usr/bin/env bash
# Makes, once per machine, a Debian sid root with the OBS Studio that streamers run today (32.x), for the
# host tests (scripts/obs32-tests.sh): debootstrap from this machine's own Debian archive, then OBS, its
# development files and what the host tests build and run with. Prints the root's path.
#   scripts/sid-root.sh            make it when missing, print its path
# VESPER_SID_ROOT chooses where (default ~/.cache/vesper-music-view/sid-root). Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${VESPER_SID_ROOT:-$HOME/.cache/vesper-music-view/sid-root}
packages=(obs-studio obs-plugins libobs-dev xvfb xauth ffmpeg sox iproute2 fuse3 fonts-noto-cjk curl
	g++ cmake ninja-build pkg-config libgtest-dev libcpp-httplib-dev libfuse3-dev libsqlite3-dev)
want="$(printf '%s\n' "${packages[@]}" | sha256sum | cut -d' ' -f1)"
stamp=$root/.vesper-ready
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
	echo "$root"
	exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
	echo "sid-root: making the root needs root" >&2
	exit 1
fi
command -v debootstrap >/dev/null || {
	apt-get update -qq
	DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >&2
}

# The archive this machine installs Debian from: the first URI of its own apt configuration that serves
# the debian archive (not its security updates).
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
	[ -f "$f" ] || continue
	mirror=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
	[ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
	mirror=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /:\/\// && $i !~ /security/) { print $i; exit } }' \
		/etc/apt/sources.list)
fi
if [ -z "$mirror" ]; then
	echo "sid-root: no Debian archive in this machine's apt configuration" >&2
	exit 1
fi

install_packages() {
	unshare --mount -- sh -c "
		mount -t proc proc '$root/proc'
		chroot '$root' apt-get update -qq
		DEBIAN_FRONTEND=noninteractive chroot '$root' apt-get install -y -qq ${packages[*]}
	" >>"$root.log" 2>&1
}

# A root made for an older list of packages gets the new ones.
if [ -f "$stamp" ]; then
	echo "Updating the packages of the Debian sid root in $root..." >&2
	if install_packages; then
		chroot "$root" dpkg-query -W -f='${Version}\n' libobs-dev >"$root/.vesper-obs-version"
		echo "$want" >"$stamp"
		echo "$root"
		exit 0
	fi
fi

echo "Making a Debian sid root with OBS Studio in $root (once, about five minutes)..." >&2
rm -rf "$root"
mkdir -p "$(dirname "$root")"
debootstrap --variant=minbase sid "$root" "$mirror" >"$root.log" 2>&1 || {
	echo "sid-root: debootstrap failed; see $root.log" >&2
	exit 1
}
# The archive's sid may be a frozen snapshot whose Release file has expired.
echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99vesper-snapshot"
echo 'APT::Install-Recommends "false";' >>"$root/etc/apt/apt.conf.d/99vesper-snapshot"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
install_packages || {
	echo "sid-root: installing OBS in the root failed; see $root.log" >&2
	exit 1
}
chroot "$root" dpkg-query -W -f='${Version}\n' libobs-dev >"$root/.vesper-obs-version"
echo "$want" >"$stamp"
echo "sid root ready: OBS $(cat "$root/.vesper-obs-version")" >&2
echo "$root"
