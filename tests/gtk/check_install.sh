#!/usr/bin/env bash
# `cmake --install` of the build ($1) puts both programs, their man pages,
# the desktop entry, the AppStream metainfo and the icons in place under a
# fresh prefix.
set -euo pipefail
build=${1:?usage: check_install.sh BUILD_DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*"; exit 1; }
for program in vorminthal-kivrel vorminthal-kivrel-web; do
  [[ -x $prefix/bin/$program ]] || fail "$program"
  [[ -f $prefix/share/man/man1/$program.1 ]] || fail "man page of $program"
done
metainfo=$prefix/share/metainfo/com.ostrevanne.Vorminthal.kivrel.metainfo.xml
[[ -f $metainfo ]] || fail "metainfo"
grep -q '@' "$metainfo" && fail "metainfo keeps a placeholder"
entry=$prefix/share/applications/vorminthal-kivrel.desktop
[[ -f $entry ]] || fail "desktop entry"
for line in 'Name=Vorminthal Kivrel' 'Exec=vorminthal-kivrel' 'Icon=vorminthal-kivrel' 'Type=Application'; do
  grep -qx "$line" "$entry" || fail "desktop entry lacks $line"
done
[[ -f $prefix/share/icons/hicolor/scalable/apps/vorminthal-kivrel.svg ]] || fail "scalable icon"
for size in 16 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/vorminthal-kivrel.png
  [[ -f $png ]] || fail "icon $size"
  # PNG header: width and height as big-endian integers at bytes 16..23.
  dims=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ')
  want=" 0 0 $((size >> 8)) $((size & 255)) 0 0 $((size >> 8)) $((size & 255))"
  [[ $dims == "$want" ]] || fail "icon $size has size bytes$dims"
done
echo "1 passed, 0 failed"
