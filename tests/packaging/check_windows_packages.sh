#!/usr/bin/env bash
# Usage: check_windows_packages.sh VERSION WINEPREFIX INSTALLER ZIP
#        check_windows_packages.sh VERSION WINEPREFIX --build BUILD_DIR
#
# Checks the NSIS installer and the zip of the 32-bit Windows product under
# Wine, in the given prefix (with --build, first makes them with CPack from
# the build tree, into a temporary folder). The zip holds the product tree.
# The installer installs silently into a folder whose name has blanks,
# exactly the zip's files and its uninstaller, and registers the
# uninstaller in Add/Remove Programs; the installed gemx starts the
# installed service. Installing again over it first ends that running
# service. The silent uninstaller ends the service again and removes every
# file, the folder and the registry entry.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=service_control.sh
. "$here/service_control.sh"

version=$1
wineprefix=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/gemx-windows-packages.XXXXXX")
name=kestrin-gemx
registry_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrin gemx'
wine_c=$wineprefix/drive_c
# The installation folder, below a fresh folder of the prefix's C: drive.
base=$(mktemp -d "$wine_c/kestrin check.XXXXXX")
install_unix="$base/Kestrin gemx"
install_win="C:\\$(basename "$base")\\Kestrin gemx"

wine_run() {
  "$kestrin_wine_run" "$wineprefix" "$@"
}

cleanup() {
  # A check that failed half-way leaves nothing behind in the prefix.
  stop_wine_service "$install_unix" "$wineprefix" || true
  wine_run reg delete "$registry_key" /f /reg:32 >/dev/null 2>&1 || true
  rm -rf "$base" "$work"
}
trap cleanup EXIT

fail() {
  echo "check_windows_packages: $*" >&2
  exit 1
}

if [ "$1" = "--build" ]; then
  (cd "$2" && cpack -G "NSIS;ZIP" -B "$work/packages" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
  installer=$(ls "$work"/packages/*.exe)
  zip=$(ls "$work"/packages/*.zip)
else
  installer=$1
  zip=$2
fi

# The files and links below a folder, relative to it, sorted.
files_below() {
  (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

# gemx status of the installed tree: its exit status; its output in
# $work/status.
installed_status() {
  local status=0
  wine_run "$install_win\\bin\\gemx.exe" status >"$work/status" 2>&1 || status=$?
  return $status
}

# Runs the installer silently into the installation folder. /D= must come
# last and unquoted: its words are passed apart so that Wine adds no quotes.
run_installer() {
  local words
  read -r -a words <<<"$install_win"
  words[0]="/D=${words[0]}"
  wine_run "$installer" /S "${words[@]}" || fail "the installer exited with $?"
}

echo "== $zip"
top=$name-$version-win32
tree_files=(
  bin/gemx.exe bin/gemx_pkl_service.exe bin/gemx_helper.exe
  bin/libgemxbridge.dll bin/libveyraks.dll bin/LIBVEYRANT.dll bin/LIBVEYRATBS.dll bin/libveyracmdsyn.dll
  bin/libgemxapis.dll
  include/gemxbridge.h lib/libgemxbridge.dll.a
  lib/cmake/gemxbridge/gemxbridgeConfig.cmake lib/cmake/gemxbridge/gemxbridgeConfigVersion.cmake
  lib/pkgconfig/gemxbridge.pc
)
mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$zip")
printf "$top/%s\n" "${tree_files[@]}" | LC_ALL=C sort >"$work/expected"
files_below "$work/zip" >"$work/actual"
diff -u "$work/expected" "$work/actual" || fail "the zip does not hold the product tree (- missing, + unexpected)"
echo "ok: the zip holds the product tree under $top/"

echo "== $installer"
run_installer
printf '%s\n' "${tree_files[@]}" Uninstall.exe | LC_ALL=C sort >"$work/expected"
files_below "$install_unix" >"$work/actual"
diff -u "$work/expected" "$work/actual" || fail "the installed folder does not hold the expected files"
echo "ok: installed silently into $install_win: the product tree and Uninstall.exe"

wine_run reg query "$registry_key" /reg:32 >"$work/registry" 2>&1 || fail "no uninstall entry $registry_key"
tr -d '\r' <"$work/registry" >"$work/registry.txt"
for entry in "DisplayName +REG_SZ +Kestrin gemx $version" "DisplayVersion +REG_SZ +$version" \
             "UninstallString +REG_SZ +\"${install_win//\\/\\\\}\\\\Uninstall.exe\""; do
  grep -Eq "^ +$entry\$" "$work/registry.txt" || { cat "$work/registry.txt"; fail "the uninstall entry lacks $entry"; }
done
echo "ok: Add/Remove Programs entry: $(grep DisplayName "$work/registry.txt" | sed 's/^ *//')"

status=0
wine_run "$install_win\\bin\\gemx.exe" noop || status=$?
[ "$status" -eq 0 ] || fail "the installed gemx noop exited with $status"
installed_status || fail "no service runs after the installed gemx noop: $(cat "$work/status")"
grep -qF "$install_win\\bin\\gemx_pkl_service.exe" "$work/status" ||
  fail "the service is not the installed one: $(cat "$work/status")"
echo "ok: the installed gemx started the installed service: $(cat "$work/status")"

# Installing again over a running service ends it first.
run_installer
status=0
installed_status || status=$?
[ "$status" -eq 3 ] || fail "the service still runs after installing over it: $(cat "$work/status")"
echo "ok: installing again ended the running service first"

# The uninstaller copies itself away and runs from there, so the command
# returns at once: the folder's going is the sign that it has finished.
wine_run "$install_win\\bin\\gemx.exe" noop >/dev/null || fail "the installed gemx noop failed after the reinstall"
wine_run "$install_win\\Uninstall.exe" /S || fail "the uninstaller exited with $?"
for _ in $(seq 120); do
  [ -e "$install_unix" ] || break
  sleep 0.5
done
if [ -e "$install_unix" ]; then
  files_below "$install_unix"
  fail "the uninstaller left files behind"
fi
if wine_run reg query "$registry_key" /reg:32 >/dev/null 2>&1; then
  fail "the uninstaller left the uninstall entry"
fi
if ps -eo args= | grep -F "$(basename "$base")" | grep -v grep; then
  fail "a program of the uninstalled folder still runs"
fi
echo "ok: the silent uninstaller ended the service and removed every file, the folder and the entry"
echo "check_windows_packages: passed"
