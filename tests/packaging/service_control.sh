# Sourced by the packaging checks: finding and ending the service that a
# product tree's programs started. "gemx stop" is the way; when the tree's
# gemx cannot stop it, the termination signal (natively) or taskkill
# (under Wine) ends it, so that no check leaves a service behind.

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
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  return 1
}

# wine_service_pid WINEPREFIX: the Windows pid in the Wine user's pid file,
# or nothing.
wine_service_pid() {
  local file="$1/drive_c/users/$(id -un)/Temp/gemx_pkl_service.pid"
  [ -f "$file" ] && tr -dc '0-9' <"$file"
  return 0
}

# stop_wine_service GEMX_EXE WINEPREFIX: ends the Wine user's service,
# through GEMX_EXE (a Windows or Unix path) when it can.
stop_wine_service() {
  local gemx=$1 prefix=$2 pid
  "$kestrin_wine_run" "$prefix" "$gemx" stop >/dev/null 2>&1 && return 0
  pid=$(wine_service_pid "$prefix")
  [ -n "$pid" ] || return 0
  "$kestrin_wine_run" "$prefix" taskkill /f /pid "$pid" >/dev/null 2>&1 || true
}
