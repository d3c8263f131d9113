#!/usr/bin/env bash
# hivetrim.exe with almost no threads left to its user: the thread pool that
# cannot grow deletes on the threads it has, or on the trimming loop's own,
# and the run ends as usual (status 0, 500 values left).
#
#   thread_limit_check.sh HIVETRIM_EXE REGTOOL_EXE VERSION
#
# VERSION is the project's version, which the banner names.
#
# The limit is the user's process limit (ulimit -u), set a few tasks above
# what the user runs already. Root is not bound by it, so as root the check
# runs as the user nobody; others run it as themselves. Whatever the checking
# user runs (the exes, the shell functions, the Wine prefix, the working
# directory) comes from the check's own folder under /tmp: the checkout may
# lie where nobody cannot enter, such as a home directory or a folder of
# mode 700.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/lib/common.sh"

hivetrim_exe="$1"
regtool_exe="$2"
banner="hivetrim v$3"
skip=77

work="$(mktemp -d /tmp/hivetrim-thread-limit.XXXXXX)"
if ! choose_run_user; then
  echo "SKIPPED: running as root, and there is no setpriv or no user nobody to run as" >&2
  exit "$skip"
fi
mkdir -p "$work/home" "$work/prefix"
cp "$hivetrim_exe" "$work/hivetrim.exe"
cp "$regtool_exe" "$work/regtool.exe"
cp "$(dirname "${BASH_SOURCE[0]}")/../../tools/lib/common.sh" "$work/common.sh"
[ "${#as_user[@]}" -eq 0 ] || chown -R nobody "$work"
cd "$work"

# shellcheck disable=SC2317 # run by the EXIT trap, which shellcheck does not follow
cleanup() {
  in_prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck disable=SC2016  # "$1" is the inner shell's
in_prefix bash -c 'source "$1"; ensure_wine_session' ensure_wine_session "$work/common.sh"

status=0
ran=0
for extra in 1 2 4; do
  in_prefix wine "$work/regtool.exe" seed 3000
  base="$(ps -L -u "$run_user" --no-headers | wc -l)"
  run_status=0
  in_prefix bash -c "ulimit -u $((base + extra)) && exec wine '$work/hivetrim.exe'" \
    >"$work/stdout" 2>"$work/stderr" </dev/null || run_status=$?
  if [ "$(cat "$work/stdout")" != "$banner" ] && [ ! -s "$work/stderr" ]; then
    # Too tight for Wine to start a program at all: nothing of hivetrim ran.
    echo "limit of $extra tasks above the user's $base: Wine could not start hivetrim.exe (status $run_status)" >&2
    continue
  fi
  ran=$((ran + 1))
  left="$(in_prefix wine "$work/regtool.exe" count)"
  if [ "$run_status" -ne 0 ] || [ "$left" != 500 ] ||
      ! grep -q "Notifications key count before cleaning: 3000" "$work/stderr" ||
      ! grep -q "Notifications key count: 500" "$work/stderr"; then
    echo "FAILED with a limit of $extra tasks above the user's $base: status $run_status, $left values left" >&2
    cat "$work/stderr" >&2
    status=1
  else
    echo "limit of $extra tasks above the user's $base: status 0, 500 values left"
  fi
done
if [ "$ran" -eq 0 ]; then
  echo "FAILED: Wine started hivetrim.exe under none of the limits" >&2
  status=1
fi
exit "$status"
