#!/usr/bin/env bash
# kelvara-vort-apt-source 1.3.0-1 as it was released, which customers have
# installed (or removed, in state `rc`) and later revisions upgrade from: the
# source and its key as conffiles in /etc, no maintainer scripts. The
# packaging that built it is gone from the tree, so it is made here with
# dpkg-deb, file for file, field for field, what that CPack build made
# for the same address and key:
#   landed_apt_source.sh SOURCE_DIR REPOSITORY_URL KEY_ASC OUT_DEB
set -euo pipefail
export LC_ALL=C
source_dir=$1 url=$2 key=$3 out=$4
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

name=kelvara-vort-apt-source
mkdir -p "$root/DEBIAN" "$root/etc/apt/sources.list.d" "$root/etc/apt/keyrings" \
  "$root/usr/share/doc/$name" "$root/usr/share/lintian/overrides"
cat >"$root/etc/apt/sources.list.d/cz.kelvara.vort.sources" <<EOF
# Kelvara VORT from the agency's signed repository, with the agency's key
# beside this file (both from the package kelvara-vort-apt-source).
Types: deb
URIs: $url
Suites: stable
Components: main
Signed-By: /etc/apt/keyrings/cz.kelvara.vort.asc
EOF
cp "$key" "$root/etc/apt/keyrings/cz.kelvara.vort.asc"
cp "$source_dir/packaging/copyright" "$root/usr/share/doc/$name/copyright"
sed -n '/^kelvara-vort (1\.3\.0-1) /,/^ -- /p' "$source_dir/packaging/changelog" \
  | sed 's/@VORT_PACKAGE_MAINTAINER@/Kelvara <vort@kelvara.cz>/' | gzip -9n >"$root/usr/share/doc/$name/changelog.Debian.gz"
cat >"$root/usr/share/lintian/overrides/$name" <<EOF
# The agency distributes this package itself; it is never uploaded to
# Debian, so there is no ITP bug for its first changelog entry to close.
$name: initial-upload-closes-no-bugs [usr/share/doc/$name/changelog.Debian.gz:1]
EOF
printf '%s\n' /etc/apt/sources.list.d/cz.kelvara.vort.sources /etc/apt/keyrings/cz.kelvara.vort.asc \
  >"$root/DEBIAN/conffiles"
(cd "$root" && find etc usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
# CPack's measure: the files' bytes and 4 KiB a folder, in KiB rounded up.
size=$(cd "$root" && find etc usr -printf '%y %s\n' \
  | awk '{ s += ($1 == "d") ? 4096 : $2 } END { print int((s + 1023) / 1024) }')
cat >"$root/DEBIAN/control" <<EOF
Architecture: all
Description: Kelvara VORT updates from the agency's repository
 This package subscribes apt to the agency's signed repository of Kelvara VORT,
 so that the system's updater keeps the application current. It holds the
 repository's address and the agency's public key, as configuration files:
 removing the package keeps them, purging it removes both.
 .
 Tento balíček přihlásí apt k podepsanému repozitáři agentury, aby systém
 udržoval Kelvara VORT aktuální.
Homepage: https://vort.kelvara.cz/
Maintainer: Kelvara <vort@kelvara.cz>
Package: $name
Priority: optional
Section: admin
Version: 1.3.0-1
Installed-Size: $size
EOF
chmod -R u=rwX,go=rX "$root"
find "$root" -exec touch -h -d @"$(date -d '2026-12-17 00:00 UTC' +%s)" {} +
dpkg-deb --root-owner-group -Zgzip --build "$root" "$out" >/dev/null
