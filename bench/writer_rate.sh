#!/usr/bin/env bash
# Trims a key of VALUES values under Wine while another program adds values
# to it at a steady rate, once for each RATE (values a second). The added
# values are named like the real key's and sort after the seeded ones. Each
# run seeds the key afresh, in a throwaway Wine prefix under build/rate/, and
# hivetrim.exe is killed if it runs longer than CAP seconds, as a scheduled
# task's time limit would. One line per run: whether the trim ended, its wall
# time and status, the count it logged, the count once the writer has stopped,
# whether the first KEPT seeded values are still the first KEPT values, and
# how many values the writer had added, read from the newest name left (so
# only while the key holds more than KEPT). After a killed run, hivetrim.exe
# runs again with the writer stopped, and its status, the count left and the
# first KEPT values are checked again.
#   bench/writer_rate.sh [--values N] [--cap SECONDS] [--runs N] RATE...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tools/lib/common.sh"
cd "$HIVETRIM_ROOT"

usage() { echo "usage: bench/writer_rate.sh [--values N] [--cap SECONDS] [--runs N] RATE..." >&2; exit 2; }
values=20000
cap=600
runs=1
kept=500
while [ $# -gt 0 ]; do
  case "$1" in
    --values) [ $# -ge 2 ] || usage; values="$2"; shift 2 ;;
    --cap) [ $# -ge 2 ] || usage; cap="$2"; shift 2 ;;
    --runs) [ $# -ge 2 ] || usage; runs="$2"; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || usage

ensure_build_packages
cmake --preset windows >/dev/null
cmake --build --preset windows --target hivetrim regtool >/dev/null

work="$HIVETRIM_ROOT/build/rate"
bin="$work/bin"
rm -rf "$bin"
mkdir -p "$bin"
# Copies, so that hivetrim.exe writes its log file here and not in the build tree.
cp build/windows/hivetrim.exe build/windows/regtool.exe "$bin/"

export WINEPREFIX="$work/wineprefix"
stop_wine_session
rm -rf "$WINEPREFIX"
echo "creating a throwaway Wine prefix in build/rate ..." >&2
ensure_wine_session
writer=""
finish() {
  [ -z "$writer" ] || kill -KILL "$writer" 2>/dev/null || true
  stop_wine_session
}
trap finish EXIT

regtool() { wine "$bin/regtool.exe" "$@" </dev/null | tr -d '\r'; }
expected_prefix="$(for ((i = 0; i < kept; i++)); do printf '%016X\n' "$i"; done)"

echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc --all) CPUs; $(wine --version);" \
  "taskset $(taskset -cp $$ | sed 's/.*: //'); load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for rate in "$@"; do
  for run in $(seq 1 "$runs"); do
    regtool seed "$values"
    wine "$bin/regtool.exe" add "$values" "$rate" 0 </dev/null >/dev/null 2>&1 &
    writer=$!
    start="$EPOCHREALTIME"
    status=0
    timeout -s KILL "$cap" wine "$bin/hivetrim.exe" </dev/null >/dev/null 2>"$work/stderr.txt" || status=$?
    end="$EPOCHREALTIME"
    kill -KILL "$writer" 2>/dev/null || true
    wait "$writer" 2>/dev/null || true
    writer=""
    logged="$(sed -n 's/.*Notifications key count: \([0-9]*\).*/\1/p' "$work/stderr.txt" | tail -1)"
    if [ "$status" -eq 137 ]; then ended=no; else ended=yes; fi
    names="$(regtool names)"
    if [ "$(head -n "$kept" <<<"$names")" = "$expected_prefix" ]; then intact=yes; else intact=no; fi
    newest=$((16#$(tail -n 1 <<<"$names")))
    added=-
    [ "$newest" -lt "$values" ] || added=$((newest - values + 1))
    rerun=""
    if [ "$ended" = no ]; then
      rerun_status=0
      wine "$bin/hivetrim.exe" </dev/null >/dev/null 2>&1 || rerun_status=$?
      rerun_names="$(regtool names)"
      rerun_intact=no
      [ "$(head -n "$kept" <<<"$rerun_names")" != "$expected_prefix" ] || rerun_intact=yes
      rerun=" rerun_status=$rerun_status rerun_count=$(wc -l <<<"$rerun_names") rerun_first_${kept}_intact=$rerun_intact"
    fi
    echo "rate=$rate run=$run ended=$ended wall_s=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.1f", b - a}')" \
      "status=$status logged_count=${logged:--} count_after=$(wc -l <<<"$names") first_${kept}_intact=$intact" \
      "writer_added=$added$rerun load=$(cut -d' ' -f1 /proc/loadavg)"
  done
done
