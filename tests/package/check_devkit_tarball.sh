#!/usr/bin/env bash
# check_devkit_tarball.sh TARBALL: the devkit's npm package as `npm pack`
# lays one out and as npm installs it: every entry a file under package/
# (no folders), owned by 0/0, mode 0644, all with one time stamp; the
# package.json's name and version give the tarball's name; and the files
# the README promises are there. scripts/package --verify runs it on what it
# built; the CTest label `package` on the build tree's.
set -euo pipefail
tarball=$1
fail() { echo "check_devkit_tarball: $(basename "$tarball"): $*" >&2; exit 1; }
listing=$(tar -tvzf "$tarball")
# "-rw-r--r-- 0/0 SIZE DATE TIME NAME"
awk '$1 != "-rw-r--r--" || $2 != "0/0" || $6 !~ /^package\// { bad = 1; print "  " $0 } END { exit bad }' \
  <<<"$listing" >&2 || fail "entries that npm pack would not make"
[ "$(awk '{ print $4 " " $5 }' <<<"$listing" | sort -u | wc -l)" = 1 ] || fail "more than one time stamp"
gzip -l "$tarball" >/dev/null || fail "not gzip"
[ "$(od -An -tx1 -j4 -N4 "$tarball" | tr -d ' ')" = 00000000 ] || fail "a time stamp in the gzip header"
for file in package/package.json package/vort-standin.js package/vort-standin.d.ts package/vort.d.ts \
    package/README.md package/vort-devkit-claude.js package/recordings/text-answer.jsonl \
    package/recordings/sign-in.jsonl; do
  grep -qx "$file" < <(awk '{ print $6 }' <<<"$listing") || fail "no $file"
done
manifest=$(tar -xzOf "$tarball" package/package.json)
name=$(sed -n 's/^  "name": "@\([^/]*\)\/\([^"]*\)",$/\1-\2/p' <<<"$manifest")
version=$(sed -n 's/^  "version": "\([^"]*\)",$/\1/p' <<<"$manifest")
[ "$(basename "$tarball")" = "$name-$version.tgz" ] || fail "package.json names $name-$version"
echo "check_devkit_tarball: $(basename "$tarball"): laid out as npm pack lays it out"
