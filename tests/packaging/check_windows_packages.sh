#!/usr/bin/env bash
# Usage: check_windows_packages.sh VERSION WINEPREFIX INSTALLER ZIP [HOLDER]
#        check_windows_packages.sh VERSION WINEPREFIX --build BUILD_DIR [HOLDER]
#
# Checks the NSIS installer and the zip of the 32-bit Windows product under
# Wine, in the given prefix (with --build, first makes them with CPack from
# the build tree, into a temporary folder). The zip holds the product tree.
# The installer installs silently into a folder whose name has blanks,
# exactly the zip's files and its uninstaller, and registers the
# uninstaller in Add/Remove Programs; the installed gemx starts the
# installed service. Installing again over it first ends that running
# service. The silent uninstaller ends the service again and removes every
# file, the folder and the registry entry. With HOLDER (the tests' holder
# program), the same while the product is in use: an upgrade while a host
# keeps the installed bridge library (differing from the package's) loaded
# and another process holds the service program open, and a removal while
# the host keeps it loaded; then a simulated restart.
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
  # A check that failed half-way leaves nothing behind in the prefix: its
  # holders are released, its service ended.
  touch "$work/release" 2>/dev/null || true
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
  # One time for every stripped file, as run-package gives it: the
  # installer's files and the zip's are then the same bytes.
  (cd "$2" && SOURCE_DATE_EPOCH=0 cpack -G "NSIS;ZIP" -B "$work/packages" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
  installer=$(ls "$work"/packages/*.exe)
  zip=$(ls "$work"/packages/*.zip)
else
  installer=$1
  zip=$2
fi
holder=${3:-}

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

# Runs $1 (the installer or the uninstaller) silently for the installation's
# folder, given after the flag $2 ("/D=" or "_?="); its exit code into
# $status. The flag must come last and unquoted: its words are passed apart
# so that Wine adds no quotes.
run_setup() {
  local words
  read -r -a words <<<"$install_win"
  words[0]="$2${words[0]}"
  status=0
  wine_run "$1" /S "${words[@]}" || status=$?
}

# Runs the installer silently into the installation folder.
run_installer() {
  run_setup "$installer" /D=
  [ "$status" -eq 0 ] || fail "the installer exited with $status"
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
if [ -z "$holder" ]; then
  echo "check_windows_packages: passed (no holder given: the product in use is not checked)"
  exit 0
fi

# ---- the product in use ------------------------------------------------------
# 3010, "success, restart required", as the 8 bits of an exit status that
# reach a Unix shell from Wine.
restart_required=$((3010 % 256))
pending_key='HKLM\System\CurrentControlSet\Control\Session Manager'
# Where the installer and the uninstaller say what they did: the Wine
# user's %TEMP%.
setup_log="$wine_c/users/$(id -un)/Temp/kestrin-gemx-setup.log"

# A Unix path as Wine names it.
win_path() {
  local path=${1//\//\\}
  printf 'Z:%s' "$path"
}

# The files and folders scheduled for deletion at the next restart, as
# Windows paths, one a line.
pending_deletions() {
  wine_run reg query "$pending_key" /v PendingFileRenameOperations 2>/dev/null | tr -d '\r' |
    sed -n 's/.*REG_MULTI_SZ *//p' | sed 's/\\0\\0/\n/g; s/\\0$//' | sed 's/^\\??\\//' | sed '/^$/d'
}

# holder MODE FILE: starts the holder keeping FILE in use, and waits until
# it says so; its answer (the noop call's, in load mode) in $work/ready.
start_holder() {
  rm -f "$work/ready" "$work/release"
  (wine_run "$holder" "$1" "$2" "$(win_path "$work/ready")" "$(win_path "$work/release")" >/dev/null 2>&1 &)
  for _ in $(seq 300); do
    [ -f "$work/ready" ] && return 0
    sleep 0.1
  done
  fail "the holder did not say it holds $2"
}

# Ends this check's holders (their command lines name its work folder).
release_holders() {
  touch "$work/release"
  for _ in $(seq 100); do
    ps -eo args= | grep -F "$(basename "$holder")" | grep -F "$(basename "$work")" | grep -vq grep || return 0
    sleep 0.1
  done
  fail "a holder did not end"
}

installed_copy() {
  printf '%s/%s' "$install_unix" "$1"
}

run_installer
printf 'not the package' >>"$(installed_copy bin/libgemxbridge.dll)"
start_holder load "$install_win\\bin\\libgemxbridge.dll"
[ "$(tr -d '\r' <"$work/ready")" = "ready 0" ] || fail "the holder's call did not answer 0: $(cat "$work/ready")"
start_holder open "$install_win\\bin\\gemx_pkl_service.exe"
run_setup "$installer" /D=
[ "$status" -eq "$restart_required" ] || fail "the upgrade in use exited with $status, not 3010 (as $restart_required)"
for f in "${tree_files[@]}"; do
  cmp -s "$(installed_copy "$f")" "$work/zip/$top/$f" || fail "after the upgrade in use, $f is not the package's"
done
# Each file set aside is scheduled for deletion at the restart, or, when
# its holder let it be deleted (a file open for reading is deleted when its
# holder closes it), goes when the holders end.
pending_deletions >"$work/pending"
asides=0
unscheduled=()
while IFS= read -r aside; do
  asides=$((asides + 1))
  name=${aside#"$install_unix"/}
  grep -qiF "${install_win}\\${name//\//\\}" "$work/pending" || unscheduled+=("$aside")
done < <(find "$install_unix/bin" -name '*.old-*')
[ "$asides" -gt 0 ] || fail "nothing was in use: the holders held nothing"
release_holders
for aside in "${unscheduled[@]}"; do
  [ ! -e "$aside" ] || fail "${aside#"$install_unix"/} is neither gone nor scheduled"
done
echo "ok: upgraded while the bridge library and the service program were in use: every file is the package's," \
  "$asides files set aside, gone or scheduled for the restart, exit code 3010"
wine_run "$install_win\\bin\\gemx.exe" noop || fail "a call after the upgrade in use failed"
run_installer
[ -z "$(find "$install_unix/bin" -name '*.old-*')" ] || fail "the next installer run left the aside files"
echo "ok: a call answers 0 once the holders have ended; the next installer run removed the aside files"

# A file that can be neither written nor renamed fails the installation,
# with 2 and the reason in the setup log, never a success; and the
# installation is left as it was, every file at its name (those set aside
# before it found that one renamed back).
start_holder load "$install_win\bin\libgemxbridge.dll"
start_holder lock "$install_win\bin\gemx_helper.exe"
rm -f "$setup_log"
run_setup "$installer" /D=
[ "$status" -eq 2 ] || fail "an installation that could not put a file in place exited with $status, not 2"
grep -q "cannot be replaced, nor renamed aside: .*gemx_helper.exe" "$setup_log" ||
  fail "the setup log does not say which file could not be put in place"
for f in "${tree_files[@]}"; do
  [ -f "$(installed_copy "$f")" ] || fail "the failed installation left $f missing"
done
release_holders
run_installer
echo "ok: a file that could be neither written nor renamed failed the installation with 2, the log saying which"

start_holder load "$install_win\\bin\\libgemxbridge.dll"
run_setup "$install_win\\Uninstall.exe" _?=
[ "$status" -eq "$restart_required" ] || fail "the removal in use exited with $status, not 3010 (as $restart_required)"
pending_deletions >"$work/pending"
while IFS= read -r left; do
  name=${left#"$install_unix"/}
  [ "$name" = Uninstall.exe ] && continue
  grep -qiF "${install_win}\\${name//\//\\}" "$work/pending" || fail "$name was left, not scheduled"
done < <(find "$install_unix" -mindepth 1)
# A folder is scheduled under its name with a backslash after it.
grep -qixF -e "$install_win" -e "$install_win\\" "$work/pending" || fail "the folder is not scheduled for removal"
echo "ok: removed while the bridge library was in use: every file left is scheduled, exit code 3010"
release_holders
# Run in place to give its exit code, the uninstaller leaves itself to its
# caller, as NSIS's uninstallers do.
rm -f "$install_unix/Uninstall.exe"
wine_run wineboot -r >/dev/null 2>&1 || true
[ ! -e "$install_unix" ] || { find "$install_unix"; fail "files of the installation are left after the restart"; }
echo "ok: after a restart nothing of the installation is left"
echo "check_windows_packages: passed"
