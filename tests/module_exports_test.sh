#!/bin/sh
# The Windows module exports exactly OBS's module entry points, and takes from OBS only obs.dll.
set -eu
dll=$1
exports=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
	sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
expected="obs_module_description obs_module_free_locale obs_module_get_string obs_module_load obs_module_name obs_module_post_load obs_module_set_locale obs_module_set_pointer obs_module_unload obs_module_ver "
if [ "$exports" != "$expected" ]; then
	echo "exports: $exports"
	echo "wanted:  $expected"
	exit 1
fi
imports=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
case "$imports" in
*obs.dll*) ;;
*) echo "no import of obs.dll: $imports"; exit 1 ;;
esac
for name in $imports; do
	case "$name" in
	obs.dll | KERNEL32.dll | msvcrt.dll | WS2_32.dll | IPHLPAPI.DLL | ADVAPI32.dll) ;;
	*) echo "unexpected import: $name (a DLL OBS does not ship?)"; exit 1 ;;
	esac
done
echo "exports: $exports"
echo "imports: $imports"
