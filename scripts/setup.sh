#!/usr/bin/env bash
# Installs every Debian package the project needs, then builds it. Idempotent: what is installed or built
# already is left alone.
#   scripts/setup.sh        everything: the plain build (module, runner, tests, benchmarks), the sanitized
#                           builds of the host-free core (AddressSanitizer + UndefinedBehaviorSanitizer,
#                           ThreadSanitizer), and the Windows cross-build with its tests
#   scripts/setup.sh run    only what ./run.sh needs: the module and the runner
#   scripts/setup.sh package  only what scripts/package.sh needs: packages and libraries, no build
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-all}

run_packages=(
	build-essential cmake ninja-build pkg-config
	libobs-dev obs-studio obs-plugins libcpp-httplib-dev libutfcpp-dev dpkg-dev
	xvfb xauth ffmpeg sox libsqlite3-dev
)
package_packages=(g++-mingw-w64-x86-64-posix zip lintian tcl nsis)
test_packages=(
	clang-format libgtest-dev googletest libbenchmark-dev wrk chromium iproute2
	clang libclang-rt-14-dev wine64 fuse3 libfuse3-dev debootstrap fonts-noto-cjk curl
)
packages=("${run_packages[@]}")
[ "$mode" = run ] || packages+=("${package_packages[@]}")
if [ "$mode" = all ]; then
	packages+=("${test_packages[@]}")
	# The browser tests drive Chromium from Node.js; a machine that has its own Node.js keeps it.
	command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
fi

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
missing=()
for p in "${packages[@]}"; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
	echo "Installing Debian packages: ${missing[*]}" >&2
	$sudo_cmd apt-get update -qq
	DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# The libraries compiled into the module, from Debian's source packages; FFmpeg's headers of each release
# Debian carries, for the loudness analysis's layouts.
scripts/deps.sh linux
scripts/ffmpeg-headers.sh
if [ "$mode" = package ]; then
	scripts/deps.sh windows
	exit 0
fi

# The plain build: the module and the runner, and for the tests everything else.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "$mode" = run ]; then
	cmake --build build --target vesper-play
	exit 0
fi
cmake --build build

# playwright-core for the browser tests (it drives Debian's Chromium; it downloads no browser), and
# obs-websocket-js for the tests that drive the OBS app through obs-websocket.
for dir in tests/browser tests/obs_app; do
	if ! cmp -s $dir/package-lock.json $dir/node_modules/.installed-lock; then
		(cd $dir && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.installed-lock)
	fi
done

# The host-free core and its tests under the sanitizers.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESPER_SANITIZE=ON -DVESPER_BUILD_PLUGIN=OFF \
	-DVESPER_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESPER_BUILD_PLUGIN=OFF -DVESPER_BUILD_BENCH=OFF \
	-DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan

# Windows: the same libraries cross-built, the tests' HTTP client, and a real Windows libobs for the host
# tests under Wine.
scripts/deps.sh windows
windows_libobs=$(scripts/windows-libobs.sh)
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DVESPER_BUILD_BENCH=OFF -DVESPER_WINDOWS_LIBOBS="$windows_libobs" >/dev/null
cmake --build build-win
