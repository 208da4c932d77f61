#!/usr/bin/env bash
# The window packages that customer.sh installs, made from a build tree by
# CPack and re-packed with dpkg-deb as revisions of their own:
#   make_packages.sh BUILD_DIR OUT
#   OUT/1/kelvara-vort_1.3.0-1_<arch>.deb   1.3.0-1 as it landed: the same
#                                           files but the AppArmor profile,
#                                           and no maintainer scripts
#   OUT/2/…_1.3.0-2_…                       this build tree's package
#   OUT/3/…_1.3.0-3_…, OUT/4/…_1.3.0-4_…   the same, each with a profile of
#                                           its own (a comment added), so
#                                           that an upgrade brings a new one
set -euo pipefail
export LC_ALL=C
build=$1 out=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out/cpack"
cpack --config "$build/CPackConfig.cmake" -B "$out/cpack" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; fail "cpack"; }
arch=$(dpkg --print-architecture)
built=$(echo "$out"/cpack/kelvara-vort_*_"$arch".deb)
[ -f "$built" ] || fail "cpack made no kelvara-vort package: $(ls "$out/cpack")"
profile=usr/share/kelvara-vort/apparmor/kelvara-vort

# repack REVISION [landed | NOTE]: the built package as 1.3.0-REVISION.
repack() {
  local revision=$1 change=${2:-} tree=$out/tree
  rm -rf "$tree"
  dpkg-deb -R "$built" "$tree"
  sed -i "s/^Version: .*/Version: 1.3.0-$revision/" "$tree/DEBIAN/control"
  case "$change" in
    "") ;;
    landed) rm -rf "$tree/${profile%/*}" "$tree/DEBIAN/postinst" "$tree/DEBIAN/postrm" ;;
    *) [ -f "$tree/$profile" ] || fail "no $profile in $built"; echo "# $change" >>"$tree/$profile" ;;
  esac
  (cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  mkdir -p "$out/$revision"
  dpkg-deb --root-owner-group -b "$tree" "$out/$revision/kelvara-vort_1.3.0-${revision}_$arch.deb" >/dev/null
  rm -rf "$tree"
}
repack 1 landed
repack 2
repack 3 "The profile of 1.3.0-3."
repack 4 "The profile of 1.3.0-4."
rm -rf "$out/cpack"
echo "made 1.3.0-1 (as landed) to 1.3.0-4 of $(basename "$built")"
