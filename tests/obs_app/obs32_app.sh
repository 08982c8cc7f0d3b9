#!/bin/sh
# Runs the OBS app of the Debian sid root (OBS 32) in place of the machine's: the checkout is mounted at
# its own path there, so the test's home, module and music (all under the checkout) are where they are
# here. Arguments and HOME as for obs; VESPER_SID_ROOT names the root (scripts/sid-root.sh makes it); the
# network is the caller's. Needs root.
set -e
top=$(cd "$(dirname "$0")/../.." && pwd)
root=${VESPER_SID_ROOT:?the Debian sid root}
exec unshare --mount --propagation private -- sh -c '
	root=$1 top=$2 home=$3
	shift 3
	mount -t proc proc "$root/proc"
	mount --rbind /dev "$root/dev"
	mount --rbind /sys "$root/sys"
	mount -t tmpfs tmpfs "$root/tmp"
	mkdir -p "$root$top"
	mount --bind "$top" "$root$top"
	exec chroot "$root" env -i HOME="$home" PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
' sh "$root" "$top" "$HOME" "$@"
