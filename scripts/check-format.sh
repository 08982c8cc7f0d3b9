#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it with the project's style.
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h' | grep -v '^./build')
[ -n "$files" ] || exit 0
if ! clang-format --dry-run --Werror $files; then
	echo "format check failed: run clang-format -i on the files above" >&2
	exit 1
fi
echo "format check passed"
