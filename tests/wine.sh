#!/bin/sh
# wine.sh BUILD_DIR PROGRAM [ARGS...]
# Runs a Windows test program under Wine, quietly, in a Wine prefix of the build's own, in a network
# namespace of its own (so the fixed ports the server tests assert are free, as tests/own_network.sh
# does for the Linux build). The audio templates the fixtures copy are made here by ffmpeg, which has no
# Windows build on this machine.
set -e
build=$1
shift
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
templates="$build/audio-templates"
if [ ! -f "$templates/.complete" ]; then
	mkdir -p "$templates"
	for ext in mp3 flac m4a aac wav ogg opus; do
		case $ext in
		ogg) codec="-c:a libvorbis" ;;
		aac) codec="-c:a aac -f adts -write_id3v2 1" ;;
		*) codec="" ;;
		esac
		ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.1 $codec \
			-metadata artist='  Ann Artist ' "$templates/template.$ext"
	done
	touch "$templates/.complete"
fi
export VESPER_AUDIO_TEMPLATES="Z:$(echo "$templates" | tr / '\\')"
if [ "$(id -u)" -eq 0 ]; then
	exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$wine" "$@"
fi
exec unshare --map-root-user --net -- sh -c 'ip link set lo up && exec "$@"' sh "$wine" "$@"
