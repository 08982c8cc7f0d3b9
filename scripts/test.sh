#!/usr/bin/env bash
# The whole test suite: set-up and build, the format check, then ctest on the plain build (OBS 29 of
# Debian 12), on the sanitized builds of the core (AddressSanitizer + UndefinedBehaviorSanitizer,
# ThreadSanitizer), on the Windows build under Wine, and the host tests again in OBS 32 (a Debian sid
# root made once per machine; needs root).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/check-format.sh

status=0
ctest --test-dir build --output-on-failure -j2 || status=1
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	ctest --test-dir build-asan --output-on-failure -j2 || status=1
# Tests that act as another user fork and scan in the child; a thread of the parent still winding down
# must not make ThreadSanitizer refuse the child's threads.
TSAN_OPTIONS="halt_on_error=1 die_after_fork=0" ctest --test-dir build-tsan --output-on-failure -j2 -L "core|server" || status=1
ctest --test-dir build-win --output-on-failure || status=1
if [ "$(id -u)" -eq 0 ]; then
	scripts/obs32-tests.sh || status=1
else
	echo "OBS 32 host tests skipped: making and entering the sid root needs root" >&2
fi
exit $status
