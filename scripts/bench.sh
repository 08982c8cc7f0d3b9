#!/usr/bin/env bash
# Runs the benchmarks (not part of the test suite): the library scan against a bare TagLib loop, and
# the embedded server against a bare cpp-httplib server plus its memory while streaming a large file.
# The first run makes a 10,000-file library in ~/.cache/vesper-music-view/bench-library.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build/bench/scan-bench "$@"
build/bench/http-bench
