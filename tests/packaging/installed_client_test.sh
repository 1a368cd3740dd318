#!/usr/bin/env bash
# Usage: installed_client_test.sh BUILD_DIR C_COMPILER GENERATOR [TOOLCHAIN_FILE WINE_PREFIX]
#
# A client program of an installed product tree, as a client project would
# build it: installs the build tree into a temporary prefix, moves the tree
# elsewhere (everything in it must find its siblings from its own place),
# builds the client in tests/packaging/client once with find_package and
# once with pkg-config, runs both (they start the service from the moved
# tree and check its answers), and stops the service. With a toolchain file
# and a Wine prefix, the client is cross-built and run under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=service_control.sh
. "$here/service_control.sh"
source_root=$(cd "$here/../.." && pwd)
build=$1
cc=$2
generator=$3
toolchain=${4:-}
wineprefix=${5:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/gemx-installed.XXXXXX")
# The real path: the service's program path is compared with it below.
work=$(cd "$work" && pwd -P)
prefix=$work/moved
service_tmp=$work/tmp
mkdir -p "$service_tmp"
exe=""
[ -n "$toolchain" ] && exe=.exe

fail() {
  echo "installed_client_test: $*" >&2
  exit 1
}

# Runs a program of the product or a client: natively with the private
# TMPDIR; under Wine with the moved tree's bin folder on the DLL search
# path, as a Windows client has it on PATH.
run_program() {
  if [ -n "$wineprefix" ]; then
    WINEPATH="Z:${prefix//\//\\}\\bin" "$source_root/cmake/wine-run.sh" "$wineprefix" "$@"
  else
    TMPDIR=$service_tmp "$@"
  fi
}

# Ends the service the clients started.
stop_service() {
  if [ -n "$wineprefix" ]; then
    stop_wine_service "$prefix" "$wineprefix"
  else
    stop_native_service "$prefix" "$service_tmp"
  fi
}

cleanup() {
  stop_service || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== install into $work/installed, then move the tree to $prefix"
cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$prefix"
for f in include/gemxbridge.h lib/cmake/gemxbridge/gemxbridgeConfig.cmake \
         lib/cmake/gemxbridge/gemxbridgeConfigVersion.cmake lib/pkgconfig/gemxbridge.pc; do
  [ -f "$prefix/$f" ] || fail "$f is not in the installed tree"
done

echo "== build the client with find_package(gemxbridge)"
configure=(cmake -S "$here/client" -B "$work/client-cmake" -G "$generator" -DCMAKE_C_COMPILER="$cc"
           -DCMAKE_BUILD_TYPE=Release)
if [ -n "$toolchain" ]; then
  # A cross build finds packages only below its root path; naming the
  # package's folder is how a cross-built client points at it.
  configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dgemxbridge_DIR="$prefix/lib/cmake/gemxbridge")
else
  configure+=(-DCMAKE_PREFIX_PATH="$prefix")
fi
"${configure[@]}" >"$work/client-cmake.log" 2>&1 || { cat "$work/client-cmake.log"; fail "configuring the client failed"; }
cmake --build "$work/client-cmake" >>"$work/client-cmake.log" 2>&1 || { cat "$work/client-cmake.log"; fail "building the client failed"; }

echo "== build the client with pkg-config gemxbridge"
pc_flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" \
           pkg-config --cflags --libs gemxbridge)
pc_version=$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --modversion gemxbridge)
echo "pkg-config: version $pc_version, flags $pc_flags"
# shellcheck disable=SC2086 # the flags are words
"$cc" -o "$work/client-pc$exe" "$here/client/client.c" $pc_flags || fail "building the client with pkg-config failed"

for client in "$work/client-cmake/gemxbridge_client$exe" "$work/client-pc$exe"; do
  echo "== run $client"
  run_program "$client" || fail "$client did not get the expected answers"
done

if [ -z "$wineprefix" ]; then
  # The service that answered runs from the moved tree, not from the build.
  pid=$(native_service_pid "$service_tmp")
  [ -n "$pid" ] || fail "the service wrote no pid file"
  program=$(native_program_of "$pid")
  [ "$program" = "$prefix/bin/gemx_pkl_service" ] ||
    fail "the service runs $program, not $prefix/bin/gemx_pkl_service"
  echo "the service ($pid) runs $program"
fi
echo "installed_client_test: passed"
