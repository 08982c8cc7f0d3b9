#!/usr/bin/env bash
# Runs the benchmarks (not part of the test suite; each reports ratios to a reference measured in the
# same run):
#   scan-bench    first scan and rebuild of 10,000 files against a bare single-thread TagLib loop
#   folder-watch-bench CPU of the folder watch while folders come and go in a followed tree of 50,000
#                 folders, against the same changes in a folder no one watches
#   player-bench  lock holds and memory per track of a 100,000-track library
#   stall-bench   the host's video thread during scans in real libobs (10k and 50k tracks; cold page
#                 cache too when run as root)
#   http-bench    the server against a bare cpp-httplib server, and its memory while streaming
#   hostile-bench the owner's poll beside idle and slow connections, memory under header floods
#   card-bench    a frame of the built-in card against an image source of the same size in real libobs,
#                 and the frames around a track change
#   playback-bench CPU and memory while music plays in real libobs: the source (two media decks, the next
#                 track held) against a bare media source playing the same files in turn
#   sources-bench 1, 10 and 30 sources waiting (not shown, stopped) against the host alone: threads, memory,
#                 CPU; one playing against a bare media source, and a bare media source's threads
#   load-gaps-bench gaps in OBS's mix while the CPU is idle, then loaded by two and by eight busy loops: the
#                 source against a bare media source playing the same file in the same run
#   search-bench  searches of a 100,000-track library against a bare loop over its titles
#   requests-bench the video thread and the owner's poll in real libobs (100,000 tracks) while one client
#                 searches back to back, then sends 1,000 song requests a second, against idle
#   lyrics-bench  a 1,000-line LRC parsed, against only splitting its text into lines
#   loudness-bench the loudness analysis against ffmpeg's ebur128 meter on the same files (all seven
#                 kinds), and the gain's cost per audio packet
# The first run makes libraries of 10,000, 50,000 and 100,000 tagged files in ~/.cache/vesper-music-view
# (about 700 MB, a few minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build/bench/scan-bench
build/bench/folder-watch-bench
build/bench/player-bench
build/bench/stall-bench 2>/dev/null
build/bench/http-bench
build/bench/hostile-bench
build/bench/card-bench 2>/dev/null
build/bench/playback-bench 2>/dev/null
build/bench/sources-bench 2>/dev/null
build/bench/load-gaps-bench 2>/dev/null
build/bench/loudness-bench
build/bench/lyrics-bench
build/bench/search-bench
build/bench/requests-bench 2>/dev/null
