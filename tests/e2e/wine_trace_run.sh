#!/usr/bin/env bash
# Usage: wine_trace_run.sh EMULATOR PROGRAM [ARGUMENTS...]
# Runs a Windows test program under EMULATOR with its Unix standard error in
# a file of its own, which HIVETRIM_WINE_TRACE names to the program. Wine
# writes its debug trace there, for the program and for every process that
# it starts, whose Unix standard error is the program's. The file goes to
# standard error at the end, so that the test's output still shows it.
set -uo pipefail
if [ $# -lt 2 ]; then
  sed -n '2,2s/^# //p' "$0" >&2
  exit 2
fi
trace="$(mktemp "${TMPDIR:-/tmp}/hivetrim-wine-trace.XXXXXX")" || exit 1
trap 'rm -f "$trace"' EXIT
emulator="$1"
shift
export HIVETRIM_WINE_TRACE="$trace"
"$emulator" "$@" 2>"$trace"
status=$?
cat "$trace" >&2
exit "$status"
