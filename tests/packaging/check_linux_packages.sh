#!/usr/bin/env bash
# Usage: check_linux_packages.sh VERSION DEB TGZ
#        check_linux_packages.sh VERSION --build BUILD_DIR
#
# Checks the Debian package and the tarball of the product (with --build,
# first makes them with CPack from the build tree, into a temporary
# folder): the control fields, that the files are where the layout puts
# them and nothing else is, lintian (errors and warnings fail), the manual
# page, the bash completion, that each unpacked tree runs from where it landed (gemx, also
# through a link on the PATH, starts the service of that tree), and that
# removing the package (dpkg -r) or deleting the unpacked tree ends the
# service it runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=service_control.sh
. "$here/service_control.sh"

version=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/gemx-linux-packages.XXXXXX")
work=$(cd "$work" && pwd -P)
started_trees=()

cleanup() {
  local entry
  for entry in "${started_trees[@]}"; do
    stop_native_service "${entry%%|*}" "${entry#*|}" || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check_linux_packages: $*" >&2
  exit 1
}

if [ "$1" = "--build" ]; then
  (cd "$2" && cpack -G "DEB;TGZ" -B "$work/packages" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
  deb=$(ls "$work"/packages/*.deb)
  tgz=$(ls "$work"/packages/*.tar.gz)
else
  deb=$1
  tgz=$2
fi
name=kestrin-gemx
opt=opt/$name

# The product tree, relative to its top: the same in both packages.
tree_files=(
  bin/gemx bin/gemx_pkl_service bin/gemx_helper
  lib/libgemxbridge.so lib/libveyraks.so lib/libveyrant.so lib/libveyratbs.so lib/libveyracmdsyn.so
  lib/libgemxapis.so
  include/gemxbridge.h
  lib/cmake/gemxbridge/gemxbridgeConfig.cmake lib/cmake/gemxbridge/gemxbridgeConfigVersion.cmake
  lib/pkgconfig/gemxbridge.pc
  share/man/man1/gemx.1
  share/bash-completion/completions/gemx
)
# What the Debian package has besides the tree under /opt.
deb_extra_files=(
  usr/bin/gemx
  usr/share/man/man1/gemx.1.gz
  usr/share/bash-completion/completions/gemx
  usr/share/doc/$name/copyright
  usr/share/doc/$name/changelog.gz
  usr/share/lintian/overrides/$name
)

# The files and links below a folder, relative to it, sorted.
files_below() {
  (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

# Compares the files below a folder with the expected list.
expect_files() {
  local folder=$1 what=$2
  shift 2
  printf '%s\n' "$@" | LC_ALL=C sort >"$work/expected"
  files_below "$folder" >"$work/actual"
  diff -u "$work/expected" "$work/actual" >"$work/files.diff" ||
    { cat "$work/files.diff"; fail "$what does not hold the expected files (- missing, + unexpected)"; }
}

# Sources a bash completion file in a plain bash (no bash-completion
# package, no start-up files) and expects its function to offer vtree's
# options after "gemx vtree -".
expect_completion() {
  local file=$1 offered
  offered=$(bash --norc --noprofile -c '. "$1" && COMP_WORDS=(gemx vtree -) && COMP_CWORD=2 && _gemx &&
    echo "${COMPREPLY[*]}"' completion "$file" 2>&1) || fail "$file does not complete: $offered"
  [ "$offered" = "-all -nmerge -nco" ] || fail "$file offers '$offered' after 'gemx vtree -'"
  echo "ok: $file completes gemx vtree -"
}

# Runs gemx of an unpacked tree (through the given program path) in its
# own temporary folder; the service that answers must run from that tree.
expect_tree_runs() {
  local tree=$1 program=$2 tmp status pid service
  tmp=$(mktemp -d "$work/tmp.XXXXXX")
  started_trees+=("$tree|$tmp")
  status=0
  TMPDIR=$tmp "$program" noop || status=$?
  [ "$status" -eq 0 ] || fail "$program noop exited with $status"
  pid=$(native_service_pid "$tmp")
  [ -n "$pid" ] || fail "$program noop left no pid file"
  service=$(native_program_of "$pid")
  [ "$service" = "$tree/bin/gemx_pkl_service" ] ||
    fail "$program started $service, not the service of its tree $tree"
  stop_native_service "$tree" "$tmp" || fail "the service of $tree did not stop"
  echo "ok: $program runs the service of $tree"
}

# Starts the service of an installed or unpacked tree in a temporary folder
# of its own, removes the tree with the command given after the tree, and
# expects the service and its helper to end by themselves (bounded wait:
# the service notices within about five seconds).
expect_removal_ends_service() {
  local tree=$1 tmp pid helpers p
  shift
  tmp=$(mktemp -d "$work/tmp.XXXXXX")
  TMPDIR=$tmp "$tree/bin/gemx" noop || fail "$tree/bin/gemx noop failed"
  pid=$(native_service_pid "$tmp")
  [ -n "$pid" ] || fail "$tree/bin/gemx noop left no pid file"
  helpers=$(ps -o pid= --ppid "$pid" || true)
  "$@" >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "$* failed"; }
  for _ in $(seq 200); do
    local left=""
    for p in $pid $helpers; do kill -0 "$p" 2>/dev/null && left="$left $p"; done
    if [ -z "$left" ]; then
      echo "ok: $* ended the service of $tree and its helper"
      return 0
    fi
    sleep 0.1
  done
  kill -KILL $pid $helpers 2>/dev/null || true
  fail "the service of $tree (pid $pid) or its helper still ran 20 s after: $*"
}

echo "== $deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$name" ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
# The programs are C++: dpkg-shlibdeps finds the C and C++ runtimes.
for lib in libc6 libstdc++6; do
  printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$lib" ||
    fail "Depends ($depends) lacks $lib"
done
echo "ok: Package $name, Version $version, Architecture $(field Architecture), Depends: $depends"

root=$work/deb-root
dpkg-deb -x "$deb" "$root"
expected=()
for f in "${tree_files[@]}"; do expected+=("$opt/$f"); done
expected+=("${deb_extra_files[@]}")
expect_files "$root" "the Debian package" "${expected[@]}"
[ "$(readlink "$root/usr/bin/gemx")" = "/$opt/bin/gemx" ] ||
  fail "usr/bin/gemx links to $(readlink "$root/usr/bin/gemx"), not /$opt/bin/gemx"
echo "ok: the files are in /$opt and /usr, and /usr/bin/gemx links to /$opt/bin/gemx"

if ! command -v lintian >/dev/null; then
  fail "lintian is not installed (apt-get install lintian)"
fi
lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"
echo "ok: lintian reports no error or warning"

groff_warnings=$(zcat "$root/usr/share/man/man1/gemx.1.gz" | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$groff_warnings" ] || fail "the manual page has warnings: $groff_warnings"
zcat "$root/usr/share/man/man1/gemx.1.gz" | grep -q "kestrin-gemx $version" || fail "the manual page lacks the version"
echo "ok: the manual page"

expect_completion "$root/usr/share/bash-completion/completions/gemx"
cmp -s "$root/usr/share/bash-completion/completions/gemx" "$root/$opt/share/bash-completion/completions/gemx" ||
  fail "the bash completion in /usr/share differs from the one in /$opt"

# The unpacked tree runs from where it landed, also through a link like the
# one the package puts on the PATH.
expect_tree_runs "$root/$opt" "$root/$opt/bin/gemx"
mkdir "$work/path"
ln -s "$root/$opt/bin/gemx" "$work/path/gemx"
expect_tree_runs "$root/$opt" "$work/path/gemx"

# Installed and removed by dpkg (into a root of its own, so nothing of this
# machine is touched) while its service runs: no maintainer script is
# needed for the service and its helper to end.
dpkg_root=$work/dpkg-root
mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates"
touch "$dpkg_root/var/lib/dpkg/status"
in_root_dpkg() {
  dpkg --instdir="$dpkg_root" --admindir="$dpkg_root/var/lib/dpkg" --force-not-root --force-script-chrootless \
    --force-depends "$@"
}
in_root_dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
expect_removal_ends_service "$dpkg_root/$opt" in_root_dpkg -r "$name"
[ ! -e "$dpkg_root/$opt" ] || fail "dpkg -r left $dpkg_root/$opt"

echo "== $tgz"
top=$name-$version-Linux
mkdir "$work/tgz"
tar -xzf "$tgz" -C "$work/tgz"
expected=()
for f in "${tree_files[@]}"; do expected+=("$top/$f"); done
expect_files "$work/tgz" "the tarball" "${expected[@]}"
echo "ok: the tarball holds the product tree under $top/"
expect_completion "$work/tgz/$top/share/bash-completion/completions/gemx"
expect_tree_runs "$work/tgz/$top" "$work/tgz/$top/bin/gemx"
# Deleted while its service runs.
expect_removal_ends_service "$work/tgz/$top" rm -rf "$work/tgz/$top"
echo "check_linux_packages: passed"
