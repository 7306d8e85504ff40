#!/usr/bin/env bash
# The installer under Wine, as a user runs it: a quiet per-user install puts
# the programs, the licence and the Start-menu shortcut in place, the
# installed desktop program answers --version, and a quiet uninstall removes
# every file the install made.
#   check_msi.sh MSI WINE_PREFIX
set -euo pipefail
msi=$(realpath "${1:?usage: check_msi.sh MSI WINE_PREFIX}")
prefix=${2:?usage: check_msi.sh MSI WINE_PREFIX}
wine_run() { timeout -k 5 120 "$(dirname "$0")/../../scripts/wine-run" "$prefix" "$@"; }
fail() { echo "FAIL: $*"; exit 1; }

users=$prefix/drive_c/users
# The install leaves traces only in the user's folders; compare those.
# Temp is left out: other suites make and remove folders there meanwhile.
snapshot() { (cd "$users" && find . \( -path ./Public -o -name Temp \) -prune -o -print | LC_ALL=C sort); }
wine_run wineboot >/dev/null 2>&1 || true
before=$(snapshot)

wine_run msiexec /i "$(wine_run winepath -w "$msi" 2>/dev/null | tr -d '\r')" /qn ||
  fail "msiexec /i exited with $?"
dir=$(find "$users" -path '*/AppData/Local/Programs/Vorminthal Kivrel' -type d | head -n1)
[[ -n $dir ]] || fail "no program folder under AppData/Local/Programs"
for f in vorminthal-kivrel.exe vorminthal-kivrel-web.exe LICENSE.txt; do
  [[ -f $dir/$f ]] || fail "$f is not installed"
done
find "$users" -path '*/Start Menu/Programs/Vorminthal Kivrel.lnk' | grep -q . || fail "no Start-menu shortcut"

version=$(wine_run "$dir/vorminthal-kivrel.exe" --version 2>/dev/null | tr -d '\r')
[[ $version =~ ^vorminthal-kivrel\ [0-9]+\.[0-9]+\.[0-9]+\ \(commit\ [^\)]+\)$ ]] ||
  fail "--version of the installed program said: $version"
echo "installed: $version"

wine_run msiexec /x "$(wine_run winepath -w "$msi" 2>/dev/null | tr -d '\r')" /qn ||
  fail "msiexec /x exited with $?"
after=$(snapshot)
left=$(comm -13 <(echo "$before") <(echo "$after"))
[[ -z $left ]] || fail "left after uninstall: $left"
echo "1 passed, 0 failed"
