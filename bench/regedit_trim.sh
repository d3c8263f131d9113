#!/usr/bin/env bash
# An administrator's way to trim the Notifications key without hivetrim: export
# the key with regedit, write a .reg file that removes every value past the
# first KEPT ("name"=- lines, in the exported order), and import it. Runs in
# the Wine prefix of $WINEPREFIX; WORK_DIR holds the two .reg files.
#   bench/regedit_trim.sh WORK_DIR [KEPT]
set -euo pipefail

work_dir="$1"
kept="${2:-500}"
key='HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Notifications'
mkdir -p "$work_dir"
exported="$work_dir/export.reg"
removals="$work_dir/remove.reg"
rm -f "$exported" "$removals"

windows_path() { winepath -w "$1" 2>/dev/null; }

wine regedit /e "$(windows_path "$exported")" "$key" </dev/null >/dev/null 2>&1

# regedit writes UTF-16LE with a byte-order mark and CRLF line ends. A value
# line starts with its quoted name (quotes and backslashes escaped inside it)
# or with @ for the default value; continuation lines of long data start with
# spaces and are skipped.
{
  printf '\xff\xfe'
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n' "$key"
    iconv -f UTF-16LE -t UTF-8 "$exported" | tr -d '\r' | sed '1s/^\xef\xbb\xbf//' |
      sed -nE 's/^("([^"\\]|\\.)*"|@)=.*/\1/p' | tail -n "+$((kept + 1))" | sed 's/$/=-\r/'
  } | iconv -f UTF-8 -t UTF-16LE
} >"$removals"

wine regedit /s "$(windows_path "$removals")" </dev/null >/dev/null 2>&1
