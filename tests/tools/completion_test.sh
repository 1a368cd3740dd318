#!/usr/bin/env bash
# Usage: bash --norc --noprofile completion_test.sh SCRIPT
# Sources the bash completion of gemx (SCRIPT) into a shell without the
# bash-completion package and checks what its function puts in COMPREPLY
# for each command line of the table below, in a folder holding a few
# files for the operands.
set -euo pipefail
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/gemx-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/alpine dir"
touch "$work/alpha.c" "$work/beta.c"
cd "$work"

# shellcheck source=/dev/null
. "$script"
registered=$(complete -p gemx)
[ "$registered" = "complete -F _gemx gemx" ] || { echo "gemx is registered as: $registered" >&2; exit 1; }

# Each case: the command line up to the cursor (a trailing blank: the word
# being completed is empty), "|", the words expected in COMPREPLY separated
# by commas (none: nothing may be offered). The order does not count.
cases=(
  "gemx |noop,deliver,find_merge,findmerge,history,rebase,update,vtree,status,stop,log,doctor,--kind,-h,--help,--version"
  "gemx hi|history"
  "gemx fi|find_merge,findmerge"
  "gemx -|--kind,-h,--help,--version"
  "gemx --kind |"
  "gemx --kind 3 hi|history"
  "gemx --kind 3 --kind 4 v|vtree"
  "gemx history -|-recurse,-directory,-all,-nopreferences,-avobs,-local,-eltype,-attype,-hltype,-lbtype,-brtype,-trtype,-actype,-sttype,-rpttype,-pool,-hlink,-vreplica,-help,-minor,-nco,-user,-branch,-vob,-pname"
  "gemx history -h|-hltype,-hlink,-help"
  "gemx vtree -|-all,-nmerge,-nco"
  "gemx vtree -all -n|-nmerge,-nco"
  "gemx deliver -q|-query,-qall"
  "gemx rebase -|-view,-stream,-query,-qall"
  "gemx --kind 2 deliver -t|-to,-target"
  "gemx noop -|"
  "gemx find_merge -|"
  "gemx findmerge -|"
  "gemx update -|"
  "gemx history alp|alpha.c,alpine dir"
  "gemx vtree -all b|beta.c"
  "gemx history |alpha.c,alpine dir,beta.c"
  "gemx log |-n"
  "gemx log -|-n"
  "gemx log -n |"
  "gemx status |--json"
  "gemx doctor -|--json"
  "gemx doctor --json |"
  "gemx --kind 3 status |--json"
  "gemx stop -|"
  "gemx --help |"
  "gemx frobnicate -|"
)

# The words of a comma-separated list, one a line, sorted.
sorted_lines() { tr ',' '\n' <<<"$1" | sed '/^$/d' | LC_ALL=C sort; }

failed=0
for case in "${cases[@]}"; do
  line=${case%%|*}
  want=${case#*|}
  read -ra COMP_WORDS <<<"$line"
  [ "${line: -1}" = " " ] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=(unset)
  _gemx
  got=$(printf '%s,' "${COMPREPLY[@]}")
  if [ "$(sorted_lines "$got")" != "$(sorted_lines "$want")" ]; then
    echo "FAIL [$line]: offered '${got%,}', expected '$want'" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "completion_test: ${#cases[@]} command lines complete as expected"
