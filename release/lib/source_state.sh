# shellcheck shell=bash
# The state of a tree that packages are made from, which tools/package
# records beside SHA256SUMS: one line that is the same for two trees only
# when they hold the same sources.
#
#   source_state DIR
#     <commit>                  a git checkout at that commit, with no change
#                               that is not committed;
#     <commit>+changes-<hash>   one with changes: the hash covers the
#                               difference from the commit (staged or not)
#                               and the untracked files that are not ignored;
#     outside-git+files-<hash>  a tree that is no checkout of its own (a
#                               copy, also one inside another checkout, or an
#                               unpacked archive): the hash covers its files,
#                               but build/ and Python's caches, which the
#                               checks write.
#   describe_state STATE
#     STATE in words, for a message (a line that is none of the above, as
#     it is).

source_state() {
  local root="$1" commit
  if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" -ef "$root" ] &&
    commit="$(git -C "$root" rev-parse --verify -q HEAD)"; then
    if [ -z "$(git -C "$root" --no-optional-locks status --porcelain --untracked-files=normal)" ]; then
      echo "$commit"
      return 0
    fi
    printf '%s+changes-%s\n' "$commit" "$(
      cd "$root" && {
        git diff --no-ext-diff --no-textconv --no-color --binary HEAD
        git ls-files -z --others --exclude-standard | LC_ALL=C sort -z | xargs -0 -r sha256sum --
      } | sha256sum | cut -c 1-12
    )"
    return 0
  fi
  printf 'outside-git+files-%s\n' "$(
    cd "$root" && find . \( -path ./build -o -path ./.git -o -name __pycache__ \) -prune -o ! -type d -print0 |
      LC_ALL=C sort -z | xargs -0 -r sha256sum -- | sha256sum | cut -c 1-12
  )"
}

describe_state() {
  case "$1" in
    outside-git+files-*) echo "a tree outside git (its files hashed ${1#outside-git+files-})" ;;
    *+changes-*) echo "commit ${1%%+changes-*} with changes not committed (hashed ${1##*+changes-})" ;;
    *) if [[ "$1" =~ ^[0-9a-f]{40,64}$ ]]; then echo "commit $1"; else echo "$1"; fi ;;
  esac
}
