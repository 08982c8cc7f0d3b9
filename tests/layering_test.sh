#!/usr/bin/env bash
# The product's folders include downward only: each folder's files include their own folder's headers and
# those of the folders below it, never one above (a cycle between two folders fails too).
#   audio                 no folder of ours
#   player                no folder of ours
#   library               player
#   server                library, player
#   session               server, library, player
#   plugin                session, server, library, player, audio
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
	[audio]=""
	[player]=""
	[library]="player"
	[server]="library player"
	[session]="server library player"
	[plugin]="session server library player audio plugin"
)
ours="audio player library server session plugin"

fail=0
for folder in $ours; do
	while IFS=: read -r file line include; do
		target=${include%%/*}
		case " $ours " in *" $target "*) ;; *) continue ;; esac # a host header (obs/, util/, graphics/)
		[ "$target" = "$folder" ] && continue
		case " ${allowed[$folder]} " in
		*" $target "*) ;;
		*)
			echo "$file:$line includes $include: $folder/ may include only from: ${allowed[$folder]:-none}"
			fail=1
			;;
		esac
	done < <(grep -rnoE '^#include "[a-z_]+/[^"]+"' "$folder" --include='*.h' --include='*.cpp' --include='*.c' |
		sed -E 's/#include "([^"]+)"/\1/')
done
# Headers named without a folder are the file's own folder's: one that is not there reaches elsewhere.
for folder in $ours; do
	while IFS=: read -r file line include; do
		dir=$(dirname "$file")
		[ -e "$dir/$include" ] || [ -e "$folder/$include" ] && continue
		case "$include" in *generated* | ffmpeg_layouts.h) continue ;; esac
		echo "$file:$line includes \"$include\", which is not in $dir/"
		fail=1
	done < <(grep -rnoE '^#include "[^/"]+"' "$folder" --include='*.h' --include='*.cpp' --include='*.c' |
		sed -E 's/#include "([^"]+)"/\1/')
done
[ $fail = 0 ] && echo "every folder includes downward only"
exit $fail
