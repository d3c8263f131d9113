# Shared by the tools/ scripts: the project root, the Wine settings, and
# installing what a fresh Debian machine lacks.

HIVETRIM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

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
  ensure_packages cmake ninja-build g++ googletest python3 \
    wine wine64 g++-mingw-w64-x86-64-posix clang clang-format clang-tidy libclang-rt-14-dev "$@"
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
    WINEPREFIX="$prefix" wineboot -i </dev/null >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w || true
  fi
}

# Keeps one wineserver, with Wine's services, running for the prefix in
# $WINEPREFIX. Started here with no terminal or pipe attached: services
# started by a test program would hold the test runner's pipes open.
ensure_wine_session() {
  ensure_wine_prefix "$WINEPREFIX"
  local server_dir
  server_dir="/tmp/.wine-$(id -u)/server-$(printf '%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))"
  [ -S "$server_dir/socket" ] && return 0
  (wineserver -p </dev/null >/dev/null 2>&1 &)
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

stop_wine_session() {
  wineserver -k 2>/dev/null || true
}
