#!/usr/bin/env bash
# FFmpeg's development headers as Debian builds each release it carries (bookworm's 5.1, trixie's 7.1,
# which is also the release OBS for Windows ships, and sid's), unpacked from Debian's -dev packages into
# .deps/ffmpeg/<libavformat major>/: the loudness analysis's layout shims are compiled against them, one
# per major. Nothing of FFmpeg is linked or shipped. The packages come from this machine's own Debian
# archive through an apt index of this script's own (the system's apt configuration is not touched), and
# apt checks them against the archive's signed index.
# Idempotent: fetched again only when this script changes.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD/.deps/ffmpeg
stamp=$top/.fetched
want=$(sha256sum "$0" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
	exit 0
fi

# The archive this machine installs Debian from: the first URI of its own apt configuration that serves
# the debian archive (not its security updates).
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
	[ -f "$f" ] || continue
	mirror=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
	[ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
	mirror=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /:\/\// && $i !~ /security/) { print $i; exit } }' \
		/etc/apt/sources.list)
fi
if [ -z "$mirror" ]; then
	echo "ffmpeg-headers: no Debian archive in this machine's apt configuration" >&2
	exit 1
fi

suites=(bookworm trixie sid)
echo "Fetching FFmpeg's headers of Debian ${suites[*]} (once)..." >&2
rm -rf "$top"
state=$top/apt
mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
for suite in "${suites[@]}"; do
	echo "deb $mirror $suite main"
done >"$state/sources.list"
apt_options=(-o "Dir::Etc::sourcelist=$state/sources.list" -o "Dir::Etc::sourceparts=-"
	-o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o "Debug::NoLocking=1"
	-o "APT::Sandbox::User=root")
apt-get "${apt_options[@]}" update -qq

for suite in "${suites[@]}"; do
	unpacked=$top/unpacked-$suite
	mkdir -p "$unpacked"
	for package in libavformat-dev libavcodec-dev libavutil-dev; do
		version=$(apt-cache "${apt_options[@]}" madison "$package" |
			awk -F'|' -v suite=" $suite/main " '!found && index($3, suite) { gsub(/ /, "", $2); print $2; found = 1 }')
		if [ -z "$version" ]; then
			echo "ffmpeg-headers: no $package in $suite" >&2
			exit 1
		fi
		(cd "$state" && apt-get "${apt_options[@]}" download -qq "$package=$version" >/dev/null)
		dpkg-deb -x "$state/${package}_"*"${version#*:}"_*.deb "$unpacked"
		rm -f "$state/${package}_"*.deb
	done
	header=$(find "$unpacked/usr/include" -path '*/libavformat/avformat.h' -print -quit)
	include=$(dirname "$(dirname "$header")")
	major=$(awk '!found && /#define LIBAVFORMAT_VERSION_MAJOR/ { print $3; found = 1 }' "$include"/libavformat/version*.h)
	if [ -z "$major" ]; then
		echo "ffmpeg-headers: no libavformat version in $suite's headers" >&2
		exit 1
	fi
	rm -rf "${top:?}/$major"
	mkdir -p "$top/$major"
	mv "$include" "$top/$major/include"
	echo "$suite" >"$top/$major/suite"
	rm -rf "$unpacked"
done
rm -rf "$state"
echo "$want" >"$stamp"
