#!/bin/sh
# Runs a test program in a network namespace of its own, with only its loopback up: the fixed ports it
# asserts (18787 and up) are free there whatever else runs on the machine, OBS with this plug-in
# included. Root gets a plain namespace; another user a user namespace mapped to root.
set -e
if [ "$(id -u)" -eq 0 ]; then
	exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec unshare --map-root-user --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
