# shellcheck shell=bash
# Shared by the tools/ scripts: the project root, the Wine settings, and
# installing what a fresh Debian machine lacks.

HIVETRIM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Put in front of a Wine command. Debian's Wine has no preloader: its loader
# sits at 0x7d000000 and the kernel puts the heap at a random place in the GiB
# above it, so about once in 7,000 starts the heap covers 0x7ffe0000, where
# Wine maps the shared user data page, and the new process exits with status 1
# before it runs anything (WINEDEBUG=-all mutes Wine's message). Without
# address space randomisation, which every program Wine starts inherits, the
# heap begins right after the loader. Where the kernel refuses that (a
# container's seccomp filter may), Wine runs as it is.
no_aslr=()
if setarch -R true 2>/dev/null; then no_aslr=(setarch -R); fi

# Installs the Debian packages among "$@" that are not installed yet.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq </dev/null >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >&2
}

# What building and testing both targets, and fuzzing, needs.
ensure_build_packages() {
  ensure_packages cmake ninja-build g++ googletest libgmock-dev python3 \
    wine wine64 g++-mingw-w64-x86-64-posix clang clang-format clang-tidy libclang-rt-14-dev "$@"
}

# Installs the npm packages that tools/npm/package-lock.json pins, with their
# checksums, into build/npm-tools, again only when the lock changes; their
# programs are then in build/npm-tools/node_modules/.bin. Takes Debian's node
# and npm when the machine has no npm.
ensure_npm_tools() {
  local tools="$HIVETRIM_ROOT/build/npm-tools"
  local lock="$HIVETRIM_ROOT/tools/npm/package-lock.json"
  cmp -s "$lock" "$tools/.installed-lock.json" 2>/dev/null && return 0
  if ! command -v npm >/dev/null 2>&1; then
    ensure_packages nodejs npm || return 1
  fi
  mkdir -p "$tools"
  rm -f "$tools/.installed-lock.json"
  cp "$HIVETRIM_ROOT/tools/npm/package.json" "$lock" "$tools/"
  echo "installing the npm tools that tools/npm pins into $tools" >&2
  (cd "$tools" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error </dev/null >&2) || return 1
  cp "$lock" "$tools/.installed-lock.json"
}

# Configures (when needed) and builds one preset.
build_preset() {
  local preset="$1"
  (cd "$HIVETRIM_ROOT" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset")
}

# Creates a Wine prefix at "$1" unless it exists.
ensure_wine_prefix() {
  local prefix="$1"
  if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    WINEPREFIX="$prefix" "${no_aslr[@]}" wineboot -i </dev/null >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w || true
  fi
}

# Keeps one persistent wineserver, with Wine's services, running for the
# prefix in $WINEPREFIX. The server is started on its own (wineserver returns
# once it listens; status 2 says one runs already), then one program with no
# terminal or pipe attached starts the services: started by a test program,
# they would hold the test runner's pipes open. The lock makes concurrent
# callers wait for that; the Wine processes must not inherit it.
ensure_wine_session() {
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    ensure_wine_prefix "$WINEPREFIX" 9>&-
    local status=0
    wineserver -p </dev/null >/dev/null 2>&1 9>&- || status=$?
    case "$status" in
      0) "${no_aslr[@]}" wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true ;;
      2) ;;
      *) echo "wineserver for $WINEPREFIX did not start: status $status" >&2 && exit 1 ;;
    esac
  ) 9>"$WINEPREFIX/.hivetrim-session.lock"
}

stop_wine_session() {
  wineserver -k 2>/dev/null || true
}

# Root is bound by neither a process limit nor a read-only file, so a check
# that needs either runs its programs as the user nobody when run as root.
# Sets run_user to the user that runs them and as_user to the command that
# makes a program run as that user (none when it is the caller); fails when
# root has no setpriv or no user nobody.
# shellcheck disable=SC2034 # run_user is for the scripts that call this
choose_run_user() {
  as_user=()
  run_user="$(id -un)"
  [ "$(id -u)" -eq 0 ] || return 0
  command -v setpriv >/dev/null && id nobody >/dev/null 2>&1 || return 1
  run_user=nobody
  as_user=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups)
}

# Runs "$@" as choose_run_user's user, with the home and the Wine prefix of
# the check's own folder $work.
# shellcheck disable=SC2154 # $work is set by the calling check
in_prefix() {
  "${as_user[@]}" env HOME="$work/home" WINEPREFIX="$work/prefix" "${no_aslr[@]}" "$@"
}
