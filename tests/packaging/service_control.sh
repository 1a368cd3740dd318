# Sourced by the packaging checks: finding and ending the service that a
# product tree's programs started, so that no check leaves one behind.
# "gemx stop" is the way. Natively, when the tree's gemx cannot stop it,
# the termination signal ends it, sent only to a process that runs the
# tree's own service program.

kestrin_wine_run="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/cmake/wine-run.sh"

# native_service_pid TMPDIR: the pid in the pid file of the private
# temporary folder below TMPDIR, or nothing.
native_service_pid() {
  local file="$1/kestrin-$(id -u)/gemx_pkl_service.pid"
  [ -f "$file" ] && tr -dc '0-9' <"$file"
  return 0
}

# native_program_of PID: the program file process PID runs, or nothing.
native_program_of() {
  readlink "/proc/$1/exe" 2>/dev/null || true
}

# stop_native_service TREE TMPDIR: ends the service that TREE's programs
# started with TMPDIR as their temporary folder. True when none runs after.
stop_native_service() {
  local tree=$1 tmp=$2 pid
  TMPDIR=$tmp "$tree/bin/gemx" stop >/dev/null 2>&1 && return 0
  pid=$(native_service_pid "$tmp")
  [ -n "$pid" ] || return 0
  [ "$(native_program_of "$pid")" = "$tree/bin/gemx_pkl_service" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  return 1
}

# stop_wine_service TREE WINEPREFIX: ends the Wine user's service through
# the gemx.exe of TREE (a Unix path), when the tree still has one: a
# Windows pid in the pid file may since name another process of the
# prefix, so nothing is ended by its pid alone.
stop_wine_service() {
  local tree=$1 prefix=$2
  [ -f "$tree/bin/gemx.exe" ] || return 0
  "$kestrin_wine_run" "$prefix" "$tree/bin/gemx.exe" stop >/dev/null 2>&1 && return 0
  echo "could not stop the service of $tree" >&2
  return 1
}
