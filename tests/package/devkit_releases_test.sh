#!/usr/bin/env bash
# devkit_releases_test.sh CHROOT PACK-TARBALL STAGING EPOCH TARBALL: the
# devkit's tarball packed in a plain Debian 12 and in a plain Debian 13 has
# the bytes of this build tree's, so that the kit's URL and the checksum in
# the dashboards' lockfiles hold whichever release a developer builds it on.
# Needs root and scripts/chroot's minimal tarballs (exit 77 otherwise).
set -euo pipefail
chroot=$1 pack=$2 staging=$3 epoch=$4 tarball=$5
[ "$(id -u)" = 0 ] || { echo "devkit_releases_test: needs root (scripts/chroot)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for release in bookworm trixie; do
  "$chroot" run --copy-in "$staging:/staging" --copy-in "$pack:/pack-tarball" --bind "$work:/out" \
    "$release" minimal -- sh -c 'tar --version | head -n 1 && /pack-tarball /staging /out/kit.tgz "$1"' sh "$epoch"
  cmp "$tarball" "$work/kit.tgz" || {
    echo "devkit_releases_test: FAIL: packed on $release, the tarball has other bytes than $tarball" >&2
    exit 1
  }
  rm "$work/kit.tgz"
done
echo "devkit_releases_test: the same bytes from Debian 12 and 13"
