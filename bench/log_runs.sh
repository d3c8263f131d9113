#!/usr/bin/env bash
# Runs of hivetrim.exe on one log under Wine, and what the log and its
# backups keep of their records, in a throwaway Wine prefix of its own under
# /tmp. A read-only file stops only a user who is not root (root writes it
# anyway), so as root the runs run as the user nobody, as the thread-limit
# check does, with everything they use in that folder.
#
#   bench/log_runs.sh [--rounds N] read-only RUNS...
#     For each RUNS, N rounds (3): hivetrim.log read-only, RUNS count-only
#     runs started at once. One line per round: the runs' records found in
#     the log and the files beside it, how many are lost, whether the line the
#     log held before is still there, and the files left beside the log.
#   bench/log_runs.sh [--rounds N] retention
#     N rounds: a full hivetrim.log beside three backups 1, 15 and 20 days
#     old, then one count-only run, which moves the log aside, and a second
#     one. One line per round: the backups left after each run (a retention
#     pass that finished leaves 1).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tools/lib/common.sh"
cd "$HIVETRIM_ROOT"

usage() { echo "usage: bench/log_runs.sh [--rounds N] read-only RUNS... | retention" >&2; exit 2; }
rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) [ $# -ge 2 ] || usage; rounds="$2"; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || usage
mode="$1"
shift
case "$mode" in
  read-only) [ $# -gt 0 ] || usage ;;
  retention) [ $# -eq 0 ] || usage ;;
  *) usage ;;
esac

ensure_build_packages
cmake --preset windows >/dev/null
cmake --build --preset windows --target hivetrim regtool >/dev/null

work="$(mktemp -d /tmp/hivetrim-log-runs.XXXXXX)"
if ! choose_run_user; then
  echo "bench/log_runs.sh: running as root, and there is no setpriv or no user nobody to run as" >&2
  exit 1
fi
mkdir -p "$work/home" "$work/prefix" "$work/run"
cp build/windows/hivetrim.exe "$work/run/"
cp build/windows/regtool.exe tools/lib/common.sh "$work/"
[ "${#as_user[@]}" -eq 0 ] || chown -R nobody "$work"

# shellcheck disable=SC2317 # run by the EXIT trap, which shellcheck does not follow
cleanup() {
  in_prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "creating a throwaway Wine prefix in $work ..." >&2
# shellcheck disable=SC2016  # "$1" is the inner shell's
in_prefix bash -c 'source "$1"; ensure_wine_session' ensure_wine_session "$work/common.sh"
in_prefix wine "$work/regtool.exe" seed 12 </dev/null >/dev/null

echo "commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src || echo ' with changes in src');" \
  "$(wine --version); $(nproc) CPUs ($(taskset -cp $$ | sed 's/.*: //')); load at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# Starts `count` count-only runs at once and waits for all of them.
runs_at_once() {
  local pids=() pid
  for ((i = 0; i < $1; i++)); do
    (cd "$work/run" && in_prefix wine "$work/run/hivetrim.exe" -cleanup=false </dev/null >/dev/null 2>&1) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
}
records_found() { cat "$work"/run/hivetrim*.log 2>/dev/null | grep -c 'msg="Notifications key count: ' || true; }
files_beside() { find "$work/run" -maxdepth 1 -name 'hivetrim*.log' ! -name hivetrim.log | wc -l; }
fresh_log_folder() { rm -f "$work"/run/hivetrim*.log "$work"/run/hivetrim.log.lock; }
as_owner() { [ "${#as_user[@]}" -eq 0 ] || chown nobody "$@"; }
backup_name() { date -u -d "@$(($(date +%s) - $1 * 86400))" +"hivetrim-%Y-%m-%dT%H-%M-%S.000.log"; }

if [ "$mode" = read-only ]; then
  for count in "$@"; do
    for round in $(seq 1 "$rounds"); do
      fresh_log_folder
      printf 'time="01 Jan 24 00:00 UTC" level=info msg="an earlier run" event=main\n' >"$work/run/hivetrim.log"
      as_owner "$work/run/hivetrim.log"
      chmod 0444 "$work/run/hivetrim.log"
      runs_at_once "$count"
      found="$(records_found)"
      earlier="$(cat "$work"/run/hivetrim*.log 2>/dev/null | grep -c 'msg="an earlier run"' || true)"
      echo "read-only runs=$count round=$round records=$found lost=$((count - found)) earlier_line=$earlier" \
        "backups_left=$(files_beside) load=$(cut -d' ' -f1 /proc/loadavg)"
    done
  done
else
  for round in $(seq 1 "$rounds"); do
    fresh_log_folder
    head -c $((10 * 1048576)) /dev/zero | tr '\0' 'o' >"$work/run/hivetrim.log"
    for age in 1 15 20; do printf 'an older backup\n' >"$work/run/$(backup_name "$age")"; done
    as_owner "$work"/run/hivetrim*.log
    runs_at_once 1
    first="$(files_beside)"
    runs_at_once 1
    echo "retention round=$round backups_before=3 after_the_moving_run=$first" \
      "after_a_second_run=$(files_beside) load=$(cut -d' ' -f1 /proc/loadavg)"
  done
fi
