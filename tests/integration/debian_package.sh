#!/usr/bin/env bash
# The Debian package made by `cpack -G DEB`, checked without installing it:
# its control data and contents, then unpacked into a directory of its own
# where the programs run, find their data directory beside themselves, and
# the CMake package builds a consumer project.
# Usage: debian_package.sh BUILD_DIR SOURCE_DIR INSTALLED_PREFIX WORKDIR
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd) installed=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
# Dependency files leave out files under TMPDIR: keep it away from the tree,
# wherever the tree lies.
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
(cd "$build" && cpack -G DEB -B "$work/pkg") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/pkg/zephrin_*.deb)
fail() { echo "FAIL: $*"; exit 1; }

# Control data: the runtime libraries, Guile's among them, and no -dev package.
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
[ "$(dpkg-deb --field "$deb" Package)" = zephrin ] || fail "package name"
grep -Eq '(^|, )(guile-3\.0-libs|libguile-3\.0-1)( |,|$)' <<<"$depends" || fail "no Guile runtime dependency"
! grep -q -- '-dev' <<<"$depends" || fail "a -dev package among the dependencies"

# Contents: what the install rules put in the install prefix, all of it.
dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./||' | grep -v '/$' | sort >"$work/contents"
(cd "$installed" && find . -type f | sed 's|^\./|usr/|' | sort) >"$work/expected"
if ! diff "$work/expected" "$work/contents"; then fail "contents differ from the install tree"; fi
for f in usr/bin/zephrin usr/bin/gleaner usr/bin/columns usr/share/zephrin/gpl.lic \
         usr/share/bash-completion/completions/zephrin usr/lib/cmake/Zephrin/ZephrinConfig.cmake \
         usr/lib/cmake/Zephrin/ZephrinConfigVersion.cmake; do
  grep -qx "$f" "$work/contents" || fail "$f missing"
done
if [ -d "$installed/share/man/man1" ]; then
  grep -q '^usr/share/man/man1/' "$work/contents" || fail "no manual pages"
fi
echo "contents: $(wc -l <"$work/contents") files"

# Unpacked elsewhere: the README's example, and a licence text found in the
# data directory beside the program, not at the configured prefix.
root=$work/root
dpkg-deb -x "$deb" "$root"
mkdir "$work/run"
cd "$work/run"
"$root/usr/bin/zephrin" -L "$src/examples" "$src/examples/list.def"
"$build/bin/zephrin" -L "$src/examples" -b expected "$src/examples/list.def"
cmp list.h expected.h || fail "the README example differs"
cat list.h
printf '[= zephrin5 template =]\n[= (gpl "frob" "# ") =]\n' >lic.tpl
PATH=$root/usr/bin:$PATH zephrin --no-definitions -T lic.tpl -b lic -MN >lic.out
grep -q '^# frob is free software' lic.out || fail "no licence text"
lic=$(sed -n 's/^ *\(.*gpl\.lic\).*/\1/p' lic.d)
[ "$(realpath "$lic")" = "$(realpath "$root/usr/share/zephrin/gpl.lic")" ] \
  || { cat lic.d; fail "licence not from the unpacked data directory"; }
echo "licence text from $root/usr/share/zephrin/gpl.lic"
"$root/usr/bin/columns" --version >/dev/null
"$root/usr/bin/gleaner" --version >/dev/null

# The CMake package, relocated with the rest.
bash "$here/install_consumer.sh" "$root/usr" Ninja "$work/consumer"
rm -rf "$work"
