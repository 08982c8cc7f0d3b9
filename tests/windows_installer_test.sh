#!/bin/sh
# windows_installer_test.sh BUILD_DIR LOAD_INSTALLED: the Windows installer's round trip under Wine, in the
# build's Wine prefix. Over a copy installed the old way (in the OBS program folder that OBS's registry
# key names), a silent install puts the module where OBS 30 and later look, removes the old copy and
# registers its uninstaller; the test host then loads the module from there into the Windows libobs; a
# silent uninstall leaves nothing of it.
set -eu
build=$(cd "$1" && pwd)
load_installed=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
	echo "FAIL $*"
	exit 1
}
"$here/../scripts/windows-installer.sh" "$build" "$scratch"
setup=$(ls "$scratch"/*-setup.exe)

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver="$(dirname "$wine")/wineserver"
# Each step ends when every process of the prefix has (the uninstaller runs on from a copy of itself).
wine_wait() {
	"$wine" "$@"
	"$wineserver" -w
}
drive="$WINEPREFIX/drive_c"
plugin="$drive/ProgramData/obs-studio/plugins/vesper-music-view"
old="$drive/OBS old place"
rm -rf "$plugin" "$old"
mkdir -p "$old/obs-plugins/64bit" "$old/data/obs-plugins/vesper-music-view/locale" "$old/obs-plugins/64bit/other"
echo old >"$old/obs-plugins/64bit/vesper-music-view.dll"
echo old >"$old/data/obs-plugins/vesper-music-view/locale/en-US.ini"
echo theirs >"$old/obs-plugins/64bit/obs-ffmpeg.dll"
wine_wait reg add 'HKLM\Software\OBS Studio' /ve /d 'C:\OBS old place' /f /reg:64 >/dev/null 2>&1

wine_wait "$setup" /S
for f in bin/64bit/vesper-music-view.dll data/manifest.json data/overlay/index.html data/card/card.effect \
	uninstall.exe; do
	[ -f "$plugin/$f" ] || fail "the install lacks $f"
done
echo "ok   silent install into ProgramData/obs-studio/plugins/vesper-music-view"
[ ! -e "$old/obs-plugins/64bit/vesper-music-view.dll" ] && [ ! -e "$old/data/obs-plugins/vesper-music-view" ] ||
	fail "the copy in the OBS program folder is still there"
[ -f "$old/obs-plugins/64bit/obs-ffmpeg.dll" ] || fail "the installer removed another plug-in"
echo "ok   the old copy in the OBS program folder is gone, nothing else of it"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VesperMusicView'
"$wine" reg query "$key" /v QuietUninstallString /reg:64 2>/dev/null | grep -q 'uninstall.exe" /S' ||
	fail "no uninstaller is registered"
"$wineserver" -w
echo "ok   the uninstaller is registered"

where='C:\ProgramData\obs-studio\plugins\vesper-music-view'
"$here/wine.sh" "$build" --display "$load_installed" "$where\\bin\\64bit\\vesper-music-view.dll" "$where\\data" ||
	fail "the test host does not load the installed module"

wine_wait "$plugin/uninstall.exe" /S
[ ! -e "$plugin" ] || fail "the uninstall left $(cd "$plugin" && find . | tr '\n' ' ')"
if "$wine" reg query "$key" /reg:64 >/dev/null 2>&1; then
	fail "the uninstall left its registry key"
fi
"$wineserver" -w
echo "ok   a silent uninstall leaves nothing"
"$wine" reg delete 'HKLM\Software\OBS Studio' /f /reg:64 >/dev/null 2>&1 || true
"$wineserver" -w
rm -rf "$old"
