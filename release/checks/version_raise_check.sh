#!/usr/bin/env bash
# Raising the version is one line: in a copy of the checkout's tracked files
# (as they are in the working tree) whose project() version is raised by one
# patch release, the host and Windows presets build and their tests pass,
# tools/package makes the raised version's packages and their Windows-facing
# fields pass release/checks/artifact_check.py (check and planted faults), and
# tools/lint's version check names what README.md and CHANGELOG.md still
# say.
#
#   release/checks/version_raise_check.sh [--windows-tests REGEX]
#
# The copy is build/version-raise/ with its own build trees and Wine
# prefixes. Both suites run whole (about 5 minutes on 2 cores), or of the
# Windows suite only the tests that REGEX matches (ctest -R), such as
# 'VersionE2e|TrimE2e|FlagsE2e|LogFileE2e|LogSharing|e2e_console|thread_limit',
# the tests that read the version. Run by tools/test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/lib/common.sh"

windows_tests=""
if [ $# -eq 2 ] && [ "$1" = --windows-tests ]; then
  windows_tests="$2"
elif [ $# -ne 0 ]; then
  sed -n '10,10s/^# *//p' "$0" >&2
  exit 2
fi
jobs="$(nproc)"
copy="$HIVETRIM_ROOT/build/version-raise"

rm -rf "$copy"
mkdir -p "$copy"
(cd "$HIVETRIM_ROOT" && git ls-files -z | while IFS= read -r -d '' file; do
  [ -e "$file" ] || continue  # deleted in the working tree
  printf '%s\0' "$file"
done | xargs -0 cp --parents -a -t "$copy")

current="$(sed -n 's/^project(hivetrim VERSION \([0-9]*\.[0-9]*\.[0-9]*\) .*/\1/p' "$copy/CMakeLists.txt")"
[ -n "$current" ] || { echo "version_raise_check: CMakeLists.txt has no project(hivetrim VERSION X.Y.Z ...)" >&2; exit 1; }
raised="${current%.*}.$((${current##*.} + 1))"
# The one line.
sed -i "s/^project(hivetrim VERSION $current /project(hivetrim VERSION $raised /" "$copy/CMakeLists.txt"
echo "version_raise_check: $current raised to $raised in $copy"

# The docs still name the old version, and the lint check says where.
if lint="$(python3 "$copy/tools/lib/version_names.py" "$copy" 2>&1)" || ! grep -q "README.md:[0-9]*: names version $current" <<<"$lint"; then
  printf '%s\n' "$lint" >&2
  echo "version_raise_check: tools/lint's version check did not name README.md's $current" >&2
  exit 1
fi

# From here on, the copy is the checkout that the shared functions build.
HIVETRIM_ROOT="$copy"
cd "$copy"
export WINEPREFIX="$copy/build/windows/wineprefix"
kill_prefix="$copy/build/windows/wineprefix-kill"
trap 'stop_wine_session; WINEPREFIX="$kill_prefix" stop_wine_session' EXIT

status=0
build_preset host
ctest --preset host -j "$jobs" --output-on-failure || status=1
build_preset windows
ensure_wine_session
if [ -z "$windows_tests" ]; then
  WINEPREFIX="$kill_prefix" ensure_wine_session
  ctest --preset windows -j "$jobs" --output-on-failure || status=1
else
  ctest --preset windows -j "$jobs" --output-on-failure -R "$windows_tests" || status=1
fi
banner="$("${no_aslr[@]}" wine build/windows/hivetrim.exe -h 2>/dev/null)" || true
if [ "$banner" != "hivetrim v$raised" ]; then
  echo "version_raise_check: the raised build's banner is '$banner', not 'hivetrim v$raised'" >&2
  status=1
fi

# The raised version's packages, unsigned, in a folder of the copy's own, and
# the checks of every Windows-facing field on them (which read the version
# from the packages' names), planted faults included.
packages="$copy/build/windows/package-raised"
rm -rf "$packages"
if ./tools/package --output "$packages" >/dev/null; then
  (cd "$packages" && sha256sum --quiet -c SHA256SUMS) || status=1
  python3 release/checks/artifact_check.py check "$packages" "$copy/build/windows/artifacts-raised" || status=1
  python3 release/checks/artifact_check.py faults "$packages" "$copy/build/windows/artifacts-planted" | tail -n 1 || status=1
else
  echo "version_raise_check: tools/package failed at $raised" >&2
  status=1
fi
[ "$status" -ne 0 ] || echo "version_raise_check: at $raised every test run passes"
exit "$status"
