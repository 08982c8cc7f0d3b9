#!/bin/sh
# wine.sh BUILD_DIR [--display] PROGRAM [ARGS...]
# Runs a Windows test program under Wine, quietly, in a Wine prefix of the build's own, in a network
# namespace of its own (so the fixed ports the server tests assert are free, as tests/own_network.sh
# does for the Linux build). With --display, on an X display of its own too (libobs's OpenGL renderer
# needs one). The audio templates the core fixtures copy are made here by ffmpeg, which has no Windows
# build on this machine (the host tests' fixtures run the machine's tools through Wine themselves).
set -e
build=$1
shift
display=""
if [ "$1" = --display ]; then
	display=1
	shift
fi
# No Mono or Gecko prompts; a crash ends the process instead of waiting in Wine's debugger.
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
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
if [ -n "$display" ]; then
	set -- xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$wine" "$@"
else
	set -- "$wine" "$@"
fi
# The Wine server makes the program's sockets: it starts in the namespace and ends with the program, so
# that the next program gets a server (and sockets) in a namespace of its own.
run='ip link set lo up && "$@"; status=$?; "$(dirname "$wine")/wineserver" -k 2>/dev/null; exit $status'
if [ "$(id -u)" -eq 0 ]; then
	exec unshare --net -- env wine="$wine" sh -c "$run" sh "$@"
fi
exec unshare --map-root-user --net -- env wine="$wine" sh -c "$run" sh "$@"
