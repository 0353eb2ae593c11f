#!/usr/bin/env bash
# The same job run twice, in two directories, at two different times, with
# two different TMPDIRs and (when run as root) as two different users, must
# write byte-identical outputs when SOURCE_DATE_EPOCH is set.
# Usage: reproducible.sh BINDIR
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

fixture() {
  mkdir -p "$1/tpl"
  cat >"$1/job.def" <<'DEF'
zephrin definitions job.tpl;
#include more.def
item = a;
item = b;
DEF
  cat >"$1/more.def" <<'DEF'
item = c;
DEF
  cat >"$1/tpl/job.tpl" <<'TPL'
[= zephrin5 template h c =]
[= (dne " * " "/* ") =]
 */
[= FOR item =][= item =] [= `echo "$PWD" | wc -c >/dev/null; echo shell` =]
[= ENDFOR item =][= INCLUDE "part.tpl" =]
TPL
  cat >"$1/tpl/part.tpl" <<'TPL'
[= zephrin5 template =]
/* [= (suffix) =] from [= (def-file) =] */
TPL
}

# run DIR TMPDIR [nobody]: the job in DIR, outputs and dependency file kept.
run() {
  local dir=$1 tmp=$2 user=${3:-}
  mkdir -p "$tmp"
  fixture "$dir"
  chmod -R a+rwX "$dir" "$tmp"
  local cmd=(env "PATH=$bin:$PATH" "TMPDIR=$tmp" "HOME=$dir"
             "$bin/zephrin" -L tpl --make-dep=Fjob.d --make-dep=P job.def)
  if [ -n "$user" ]; then
    (cd "$dir" && as_nobody "${cmd[@]}")
  else
    (cd "$dir" && "${cmd[@]}")
  fi
}

: "${SOURCE_DATE_EPOCH=1700000000}"
export SOURCE_DATE_EPOCH
other_user=""
as_nobody() { setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups "$@"; }
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
  echo "not root: both runs as $(id -un)"
elif ! as_nobody test -x "$bin/zephrin"; then
  echo "nobody cannot run $bin/zephrin: both runs as $(id -un)"
else
  other_user=nobody
fi

run "$work/one" "$work/tmp-one"
# A different second on the clock for the second run.
sleep 1.1
run "$work/two/deeper" "$work/tmp-two" "$other_user"

status=0
for f in job.h job.c job.d; do
  if cmp "$work/one/$f" "$work/two/deeper/$f"; then
    echo "identical: $f"
  else
    diff "$work/one/$f" "$work/two/deeper/$f" || true
    status=1
  fi
done
exit $status
