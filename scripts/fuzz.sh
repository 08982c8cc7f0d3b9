#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs each for a while (default 120 s, or the number of seconds given). Seeds come from
# tests/fuzz/corpus/<target>; what a run finds new is kept in build-fuzz/corpus/<target>, crashes in
# build-fuzz/crashes/. Copy an input worth keeping into the seeds: the test suite replays them.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESPER_FUZZ=ON \
	-DVESPER_SANITIZE=ON -DVESPER_BUILD_PLUGIN=OFF -DVESPER_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz
mkdir -p build-fuzz/crashes
status=0
for target in control library_root byte_range state_json content_type playlist_text tag_stream; do
	mkdir -p "build-fuzz/corpus/$target"
	echo "== fuzz-$target for ${seconds}s"
	if ! build-fuzz/tests/fuzz/fuzz-$target "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target" \
		-max_total_time="$seconds" -artifact_prefix=build-fuzz/crashes/"$target"- -print_final_stats=1 \
		2>&1 | grep -E "^#[0-9]+ *DONE|stat::number_of_executed_units|stat::new_units_added|ERROR|invariant|SUMMARY"; then
		:
	fi
	if ls build-fuzz/crashes/"$target"-* >/dev/null 2>&1; then
		echo "fuzz-$target: findings in build-fuzz/crashes/"
		status=1
	fi
done
exit $status
