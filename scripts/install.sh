#!/usr/bin/env bash
# Installs the built module into OBS.
#   scripts/install.sh user     per-user: ~/.config/obs-studio/plugins/vesper-music-view (default)
#   scripts/install.sh system   for every user: /usr/lib/<arch>/obs-plugins and /usr/share/obs/obs-plugins
set -euo pipefail
cd "$(dirname "$0")/.."
layout=${1:-user}
case "$layout" in
user)
	cmake -S . -B build -DVESPER_INSTALL_LAYOUT=user >/dev/null
	cmake --build build --target vesper-music-view
	cmake --install build --prefix "$HOME/.config/obs-studio/plugins/vesper-music-view"
	cmake -S . -B build -DVESPER_INSTALL_LAYOUT=system >/dev/null
	;;
system)
	cmake -S . -B build -DVESPER_INSTALL_LAYOUT=system >/dev/null
	cmake --build build --target vesper-music-view
	cmake --install build
	;;
*)
	echo "usage: $0 [user|system]" >&2
	exit 2
	;;
esac
