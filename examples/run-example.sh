#!/usr/bin/env bash
# Runs one example of the gallery the way a user would: a copy of its
# directory, the built programs first on PATH, then `make check`, which
# generates the files, compiles any C with the given compiler and compares
# what the result prints with the example's expected.txt.
# Usage: run-example.sh EXAMPLE-DIR BIN-DIR C-COMPILER MAKE
set -euo pipefail
example=$1 bin=$2 cc=$3 make=$4
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cp -R "$example"/. "$work"
cd "$work"
unset MAKEFLAGS MFLAGS MAKELEVEL
PATH=$bin:$PATH "$make" -s CC="$cc" check
