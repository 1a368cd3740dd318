#!/bin/sh
# Usage: captured_output.sh GEMX_COMMAND...
# A shell that captures the output of a call that starts the service
# (out=$(gemx noop)) gets its end when that call ends, not when the
# service does: the service keeps nothing of its starter's. GEMX_COMMAND
# runs the gemx client (under Wine: cmake/wine-run.sh PREFIX gemx.exe).
# The call's stderr goes to a file: a Wine process inherits the Unix
# stderr of whatever started it, which no Windows program can let go of.
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/gemx-capture.XXXXXX")
# Natively the service lives in a private folder of the test's own; under
# Wine, in the prefix's one temporary folder (the test runs alone there).
TMPDIR=$work
export TMPDIR

finish() {
  "$@" stop >/dev/null 2>&1
  rm -rf "$work"
}

"$@" stop >/dev/null 2>&1
"$@" status >/dev/null 2>&1 && { echo "captured_output: a service still runs before the test" >&2; exit 1; }

# The capture runs in the background so that a capture that never ends can
# be told from one that does; the bound is a guard against a hang.
(
  out=$("$@" noop 2>"$work/err")
  echo "status $? output [$out]" >"$work/captured"
) &
capture=$!
ended=""
for _ in $(seq 600); do
  if [ -s "$work/captured" ]; then
    ended=1
    break
  fi
  sleep 0.1
done
if [ -z "$ended" ]; then
  echo "captured_output: the captured call did not end within 60 s while the service ran" >&2
  finish "$@"
  wait "$capture"
  exit 1
fi
wait "$capture"
captured=$(cat "$work/captured")
[ "$captured" = "status 0 output []" ] || {
  echo "captured_output: the call gave '$captured'; stderr: $(cat "$work/err")" >&2
  finish "$@"
  exit 1
}
# The service started by the call still runs: the capture ended without it.
"$@" status >/dev/null 2>&1 || { echo "captured_output: no service ran after the call" >&2; finish "$@"; exit 1; }
finish "$@"
echo "captured_output: the captured output of a cold call ended with the call"
