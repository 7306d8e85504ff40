#!/usr/bin/env bash
# Compiles the Windows resource script, with the project's version ($1) put
# in as the build does, with the MinGW resource compiler and checks what went
# in: six icon images, the manifest, the version strings and numbers.
# Exit 77 (skipped) when no resource compiler is installed.
set -euo pipefail
version=${1:?usage: check_windows_rc.sh VERSION}
IFS=. read -r major minor patch <<<"$version"
dir=$(cd "$(dirname "$0")/../../packaging/windows" && pwd)
windres=""
for candidate in x86_64-w64-mingw32-windres i686-w64-mingw32-windres windres; do
  if command -v "$candidate" >/dev/null; then windres=$candidate; break; fi
done
[[ -n $windres ]] || { echo "no resource compiler: skipped"; exit 77; }
# Without the MinGW C compiler, the host preprocessor serves.
prefix=${windres%windres}
pre=()
command -v "${prefix}gcc" >/dev/null || pre=(--preprocessor=cpp)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
sed -e "s/@PROJECT_VERSION@/$version/g" -e "s/@PROJECT_VERSION_MAJOR@/$major/g" \
  -e "s/@PROJECT_VERSION_MINOR@/$minor/g" -e "s/@PROJECT_VERSION_PATCH@/$patch/g" \
  "$dir/vorminthal-kivrel.rc.in" >"$out/app.rc"
grep -q @ "$out/app.rc" && { echo "FAIL: a placeholder is left in the script"; exit 1; }
(cd "$dir" && "$windres" "${pre[@]}" -I "$dir" -i "$out/app.rc" -O res -o "$out/app.res")
(cd "$dir" && "$windres" "${pre[@]}" -I "$dir" -i "$out/app.rc" -O coff -o "$out/app.o")
"$windres" -i "$out/app.res" -O rc -o "$out/dump.rc"

fail() { echo "FAIL: $*"; exit 1; }
icons=$(grep -c 'RT_ICON \*/' "$out/dump.rc" || true)
[[ $icons == 6 ]] || fail "expected 6 icon images, found $icons"
grep -q 'RT_GROUP_ICON' "$out/dump.rc" || fail "no icon group"
grep -q 'RT_MANIFEST' "$out/dump.rc" || fail "no manifest"
for pair in 'Comments|Desktop folder kivrel for Vorminthal' 'CompanyName|Ostrevanne' \
            'FileDescription|Vorminthal Kivrel' 'ProductName|Vorminthal Kivrel' "ProductVersion|$version" \
            "FileVersion|$version"; do
  key=${pair%%|*} value=${pair#*|}
  grep -q "VALUE \"$key\", \"$value\"" "$out/dump.rc" || fail "version string $key"
done
grep -q "FILEVERSION $major, $minor, $patch, 0" "$out/dump.rc" || fail "file version"
grep -q "PRODUCTVERSION $major, $minor, $patch, 0" "$out/dump.rc" || fail "product version"
grep -q 'FILETYPE 0x1$' "$out/dump.rc" || fail "file type: application"
grep -q 'LANGUAGE 0, 0' "$out/dump.rc" || fail "language-neutral"
echo "1 passed, 0 failed"
