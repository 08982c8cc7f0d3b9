#!/usr/bin/env bash
# The main job: set-up (idempotent), then the plug-in playing FILE_OR_FOLDER ... (or the demo library)
# in OBS's core without its window. The overlay address is printed; keys: space n p s q.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh >/dev/null
exec build/tools/vesper-play "$@"
