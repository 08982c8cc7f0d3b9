#!/usr/bin/env bash
# The main job: set-up (idempotent: on the first run it installs packages and builds, which takes a few
# minutes; its progress shows), then the plug-in playing FILE_OR_FOLDER ... (or the demo library) in
# OBS's core without its window. The overlay address is printed; keys: space n p s q.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -x build/tools/vesper-play ]; then
	echo "First run: installing what the player needs and building it (a few minutes)..." >&2
	scripts/setup.sh run >&2
else
	scripts/setup.sh run >/dev/null 2>&1 || scripts/setup.sh run >&2
fi
exec build/tools/vesper-play "$@"
