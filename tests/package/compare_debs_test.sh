#!/usr/bin/env bash
# scripts/lib/compare-debs without diffoscope: two small packages, and two
# npm tarballs, that differ in one member are named with that member, from
# any working folder; the same ones pass.
set -euo pipefail
compare=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The tools the comparison uses, and no diffoscope.
mkdir bin
for tool in bash cat cmp ar mktemp realpath basename head ls sort rm tar gzip find; do
  ln -s "$(command -v "$tool")" "bin/$tool"
done

make_deb() {  # make_deb FOLDER DESCRIPTION FILE-TEXT
  local tree=$work/tree-$RANDOM
  mkdir -p "$tree/DEBIAN" "$tree/usr/share/doc/t"
  printf 'Package: t\nVersion: 1\nArchitecture: all\nMaintainer: T <t@example.com>\nDescription: %s\n' \
    "$2" >"$tree/DEBIAN/control"
  printf '%s\n' "$3" >"$tree/usr/share/doc/t/note"
  mkdir -p "$1"
  SOURCE_DATE_EPOCH=0 dpkg-deb --root-owner-group -Zxz --build "$tree" "$1/t_1_all.deb" >/dev/null
}
make_tgz() {  # make_tgz FOLDER FILE-TEXT
  local tree=$work/tgz-$RANDOM
  mkdir -p "$tree/package"
  printf '{}\n' >"$tree/package/package.json"
  printf '%s\n' "$2" >"$tree/package/index.js"
  tar -C "$tree" --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - package | gzip -n >"$1/t-1.tgz"
}
make_deb first/out same text
make_deb second/out same text
make_deb third/out same "other text"
make_tgz first/out same
make_tgz second/out same
make_tgz third/out same

# Relative folders, as scripts/package passes them.
PATH=$work/bin bash "$compare" first/out second/out
if PATH=$work/bin bash "$compare" first/out third/out 2>err; then
  echo "packages that differ were found the same" >&2
  exit 1
fi
cat err >&2
grep -q 'NOT REPRODUCIBLE: t_1_all.deb' err
grep -q 'member data.tar.xz differs' err
if grep -q -e 'member control' -e 'member debian-binary' -e 'No such file' err; then
  echo "named a member that does not differ, or could not read one" >&2
  exit 1
fi
# The tarballs alone.
make_tgz third/out other
rm third/out/t_1_all.deb
cp first/out/t_1_all.deb third/out/
if PATH=$work/bin bash "$compare" first/out third/out 2>err; then
  echo "tarballs that differ were found the same" >&2
  exit 1
fi
cat err >&2
grep -q 'NOT REPRODUCIBLE: t-1.tgz' err
grep -q 'member package/index.js differs' err
if grep -q -e 'package.json' -e 't_1_all.deb' -e 'No such file' err; then
  echo "named a member or package that does not differ, or could not read one" >&2
  exit 1
fi
echo "compare-debs: same packages pass, the differing member is named"
