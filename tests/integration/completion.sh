#!/usr/bin/env bash
# The bash completion scripts made at build time for the three programs:
# each registers itself, and completes a long option, a keyword argument
# and a file argument.
# Usage: completion.sh COMPLETIONS_DIR
set -euo pipefail
dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir tpl && touch list.def list.tpl

# reply PROGRAM WORD...: what completing the last word offers, sorted.
reply() {
  local prog=$1
  shift
  bash -c 'source "$1/$2"; shift 2
           COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 ))
           "$(complete -p "${COMP_WORDS[0]}" | sed "s/.* -F \([^ ]*\) .*/\1/")"
           [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' \
    _ "$dir" "$prog" "$prog" "$@"
}

status=0
check() {
  local want=$1 got
  shift
  got=$(reply "$@")
  if [ "$got" = "$want" ]; then echo "ok   $*"; else
    printf 'FAIL %s\n  want: %s\n  got:  %s\n' "$*" "$want" "$got"; status=1; fi
}

for prog in zephrin gleaner columns; do
  got=$(bash -c 'source "$1"; complete -p "$2"' _ "$dir/$prog" "$prog")
  [ "$got" = "complete -F _${prog}_complete $prog" ] \
    || { echo "FAIL complete -p $prog: $got"; status=1; }
done

check '--templ-dirs=' zephrin --templ-d
check '--trace=debug-message' zephrin --trace=deb
check $'block-macros\ndebug-message\neverything\nexpressions\nnothing\nserver-shell\ntemplates' zephrin --trace =
check 'tpl' zephrin -L t
check $'list.def\nlist.tpl' zephrin -T list.
check $'list.def\nlist.tpl' zephrin --definitions list
check $'--subblock=' gleaner --subb
check $'--input=list.def\n--input=list.tpl' gleaner --input=list
check '--by-columns' columns --by-c
check $'list.def\nlist.tpl' columns -i list.
exit $status
