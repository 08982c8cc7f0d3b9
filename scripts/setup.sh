#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run, then builds it.
# Idempotent: packages already present are left alone and the build is incremental.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
	build-essential cmake ninja-build pkg-config clang-format
	libobs-dev obs-studio obs-plugins libcpp-httplib-dev libtag1-dev libgtest-dev libbenchmark-dev
	xvfb xauth ffmpeg sox wrk chromium
)
# The browser tests drive Chromium from Node.js; a machine that has its own Node.js keeps it.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
	sudo_cmd=""
	[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
	$sudo_cmd apt-get update -qq
	DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# playwright-core for the browser tests (it drives Debian's Chromium; it downloads no browser).
if ! cmp -s tests/browser/package-lock.json tests/browser/node_modules/.installed-lock; then
	(cd tests/browser && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.installed-lock)
fi

# Plain build (module, tests, benchmarks) and a sanitized build of the host-free core and its tests.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESPER_SANITIZE=ON -DVESPER_BUILD_PLUGIN=OFF \
	-DVESPER_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan
