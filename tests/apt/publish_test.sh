#!/usr/bin/env bash
# scripts/publish on small packages made here, with throwaway keys: the
# repository it makes, what it refuses (and that a refusal changes
# nothing), a newer version replacing the older, two keys at once, and the
# indices by their hashes: the current ones and those of the two publishes
# before, no older. Beside it the devkit's tarballs, made by the build's own
# packer (devkit/pack-tarball) the same to the byte from files of other
# times and modes, each version kept under its name and never replaced.
#   publish_test.sh SOURCE_DIR WORK
set -euo pipefail
export LC_ALL=C
publish=$1/scripts/publish pack=$1/devkit/pack-tarball work=$2
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# Throwaway keys, made anew each run.
# shellcheck source=tests/apt/throwaway_keys.sh
. "$here/throwaway_keys.sh" "$work/gnupg"
trap end_gpg_agent EXIT

arch=$(dpkg --print-architecture)
# deb NAME VERSION ARCH: a package of one file, into debs/.
deb() {
  local dir=pkg/$1_$2_$3
  mkdir -p "$dir/DEBIAN" "$dir/usr/share/$1" debs
  printf 'Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: Test <t@agency.test>\nDescription: test\n' \
    "$1" "$2" "$3" >"$dir/DEBIAN/control"
  echo "$2" >"$dir/usr/share/$1/version"
  dpkg-deb --root-owner-group -Zgzip --build "$dir" "debs/$1_$2_$3.deb" >/dev/null
}
deb app 1.0-1 "$arch"
deb app 1.0-2 "$arch"
deb app 1.0-3 "$arch"
deb app 1.0-4 "$arch"
deb app-source 1.0-1 all
echo "not a package" >debs/junk.deb

# kit VERSION CONTENT [FILE [PACKAGE]]: a tarball of the npm package
# PACKAGE (default the devkit) at VERSION, made by the build's packer, as
# kits/FILE (default kelvara-vort-devkit-VERSION.tgz).
kit() {
  local dir file=kits/${3:-kelvara-vort-devkit-$1.tgz}
  dir=$(mktemp -d "$work/kit.XXXXXX")
  mkdir -p "$dir/package/recordings" "$(dirname "$file")"
  echo "$2" >"$dir/package/vort-standin.js"
  printf '{ "vort_recording": 1 }\n' >"$dir/package/recordings/a.jsonl"
  printf '{\n  "name": "%s",\n  "version": "%s",\n  "license": "UNLICENSED"\n}\n' "${4:-@kelvara/vort-devkit}" "$1" \
    >"$dir/package/package.json"
  # Files of other times and modes than the last kit's.
  touch -d "@$((1700000000 + RANDOM))" "$dir/package/package.json"
  chmod "$(((RANDOM % 2) ? 600 : 664))" "$dir/package/vort-standin.js"
  "$pack" "$dir" "$work/$file" 1700000000
  rm -rf "$dir"
}
kit 1.0.0 "stand-in 1"
mv kits/kelvara-vort-devkit-1.0.0.tgz first.tgz
kit 1.0.0 "stand-in 1"
cmp first.tgz kits/kelvara-vort-devkit-1.0.0.tgz || fail "the devkit's packer made other bytes from the same files"
kit 1.0.0 "stand-in 1, changed" other/kelvara-vort-devkit-1.0.0.tgz
kit 1.0.0 "stand-in 1" kelvara-vort-devkit-1.0.1.tgz
kit 1.0.0 "stand-in" not-the-devkit-1.0.0.tgz @other/package
kit 1.1.0 "stand-in 2"
echo "not a tarball" >kits/junk.tgz

# run EXPECTED_STATUS EXPECTED_TEXT ARG...: publish's status, and a line of
# its output that holds the text.
run() {
  local expected=$1 text=$2 status=0
  shift 2
  "$publish" "$@" >out.log 2>&1 || status=$?
  [ "$status" = "$expected" ] || { cat out.log >&2; fail "publish $*: status $status, not $expected"; }
  grep -qF -- "$text" out.log || { cat out.log >&2; fail "publish $*: no '$text'"; }
}
tree() { (cd repo && find . -type f -exec sha256sum {} + | sort); }
verify() { # verify KEY_ASC FINGERPRINT: both signature files carry a good signature by that key
  gpg --batch --dearmor <"$1" >keyring.gpg
  local status
  status=$(gpgv --status-fd 1 --keyring ./keyring.gpg repo/dists/stable/InRelease 2>/dev/null || true)
  grep -q "^\[GNUPG:\] VALIDSIG $2 " <<<"$status" || fail "InRelease with $1: $status"
  status=$(gpgv --status-fd 1 --keyring ./keyring.gpg repo/dists/stable/Release.gpg repo/dists/stable/Release \
    2>/dev/null || true)
  grep -q "^\[GNUPG:\] VALIDSIG $2 " <<<"$status" || fail "Release.gpg with $1: $status"
}
listed() { # listed PACKAGE VERSION: in the index, with the pool file's SHA-256
  local index=repo/dists/stable/main/binary-$arch/Packages
  local stanza file
  stanza=$(awk -v RS= -v p="$1" -v v="$2" '$0 ~ "(^|\n)Package: " p "\n" && $0 ~ "\nVersion: " v "\n"' "$index")
  [ -n "$stanza" ] || fail "$1 $2 is not in the index: $(grep -E '^(Package|Version):' "$index" | paste -sd' ')"
  file=$(sed -n 's/^Filename: //p' <<<"$stanza")
  grep -qx "SHA256: $(sha256sum "repo/$file" | cut -d' ' -f1)" <<<"$stanza" || fail "SHA-256 of $file"
}

# "TYPE HASH PATH" for every index that a Release names.
hashed_indices() {
  awk '/^SHA(256|512):$/ { type = substr($1, 1, length($1) - 1); next }
       /^[^ ]/ { type = "" }
       type != "" && NF == 3 { print type, $1, $3 }' "$1"
}
# kept RELEASE: the repository serves every index that RELEASE names by
# each of its hashes (as apt fetches it with Acquire-By-Hash), those bytes.
kept() {
  local type hash path file
  while read -r type hash path; do
    file=repo/dists/stable/$(dirname "$path")/by-hash/$type/$hash
    [ -f "$file" ] || return 1
    [ "$("${type,,}sum" <"$file" | cut -d' ' -f1)" = "$hash" ] || fail "$file does not hold what its name says"
  done < <(hashed_indices "$1")
}
mkdir releases
published() { cp repo/dists/stable/Release "releases/$1"; }

# A new repository: signed index, SHA-256 sums, the public key beside it,
# the devkit beside them.
run 0 "signed by $agency" repo --key "$agency" "debs/app_1.0-1_$arch.deb" debs/app-source_1.0-1_all.deb \
  kits/kelvara-vort-devkit-1.0.0.tgz
published 1
cmp repo/devkit/kelvara-vort-devkit-1.0.0.tgz first.tgz || fail "the devkit in the repository is not the one given"
[ "$(stat -c %a repo/devkit/kelvara-vort-devkit-1.0.0.tgz)" = 644 ] || fail "the devkit's mode"
for file in dists/stable/InRelease dists/stable/Release dists/stable/Release.gpg \
  "dists/stable/main/binary-$arch/Packages" "dists/stable/main/binary-$arch/Packages.gz" cz.kelvara.vort.asc; do
  [ -f "repo/$file" ] || fail "no $file"
done
grep -qx "Suite: stable" repo/dists/stable/Release || fail "suite"
grep -qx "SHA256:" repo/dists/stable/Release || fail "no SHA-256 sums in Release"
grep -q "main/binary-$arch/Packages$" repo/dists/stable/Release || fail "Release does not cover Packages"
listed app 1.0-1
listed app-source 1.0-1
[ "$(gpg --show-keys --with-colons repo/cz.kelvara.vort.asc | awk -F: '$1 == "fpr" { print $10; exit }')" = "$agency" ] \
  || fail "the exported key is not the agency's"
verify repo/cz.kelvara.vort.asc "$agency"
[ "$(stat -c %a repo repo/dists/stable/InRelease)" = $'755\n644' ] || fail "modes: $(stat -c %a repo repo/dists/stable/InRelease)"
grep -qx "Acquire-By-Hash: yes" repo/dists/stable/Release || fail "Release does not offer the indices by hash"
[ "$(hashed_indices repo/dists/stable/Release | cut -d' ' -f1 | sort -u | paste -sd' ')" = "SHA256 SHA512" ] \
  || fail "the hashes of the indices: $(hashed_indices repo/dists/stable/Release)"
kept releases/1 || fail "the indices are not there by their hashes"

# Refusals, each leaving the repository as it was.
before=$(tree)
run 1 "app 1.0-1 ($arch) is already in the repository" repo --key "$agency" "debs/app_1.0-1_$arch.deb"
run 1 "app-source 1.0-1 (all) is already in the repository" repo --key "$agency" \
  "debs/app_1.0-2_$arch.deb" debs/app-source_1.0-1_all.deb
run 1 "is given twice" repo --key "$agency" "debs/app_1.0-2_$arch.deb" "debs/app_1.0-3_$arch.deb"
run 1 "junk.deb is not a Debian package" repo --key "$agency" debs/junk.deb
run 1 "names 0 secret keys" repo --key nobody@nowhere.test "debs/app_1.0-2_$arch.deb"
run 1 "devkit/kelvara-vort-devkit-1.0.0.tgz is already in the repository with other bytes" repo --key "$agency" \
  "debs/app_1.0-2_$arch.deb" kits/other/kelvara-vort-devkit-1.0.0.tgz
run 1 "holds version 1.0.0 of the devkit, so it must be named kelvara-vort-devkit-1.0.0.tgz" repo --key "$agency" \
  "debs/app_1.0-2_$arch.deb" kits/kelvara-vort-devkit-1.0.1.tgz
run 1 "kits/junk.tgz is not an npm package tarball" repo --key "$agency" "debs/app_1.0-2_$arch.deb" kits/junk.tgz
run 1 "not-the-devkit-1.0.0.tgz is not the devkit" repo --key "$agency" "debs/app_1.0-2_$arch.deb" \
  kits/not-the-devkit-1.0.0.tgz
[ "$(tree)" = "$before" ] || fail "a refused publish changed the repository"
mkdir other && touch other/file
run 1 "holds files but no repository" other --key "$agency" "debs/app_1.0-2_$arch.deb"
run 2 "usage" repo "debs/app_1.0-2_$arch.deb"

# A newer version replaces the older; the others stay. Every devkit stays.
run 0 "devkit/kelvara-vort-devkit-1.0.0.tgz, as it was" repo --key "$agency" "debs/app_1.0-2_$arch.deb" \
  kits/kelvara-vort-devkit-1.0.0.tgz kits/kelvara-vort-devkit-1.1.0.tgz
grep -qF "app 1.0-2 ($arch), replacing 1.0-1" out.log || fail "app 1.0-2 not published: $(cat out.log)"
published 2
cmp repo/devkit/kelvara-vort-devkit-1.0.0.tgz first.tgz || fail "the devkit 1.0.0 changed"
cmp repo/devkit/kelvara-vort-devkit-1.1.0.tgz kits/kelvara-vort-devkit-1.1.0.tgz || fail "no devkit 1.1.0"
listed app 1.0-2
listed app-source 1.0-1
[ "$(find repo/pool -name 'app_*.deb' | wc -l)" = 1 ] || fail "the pool: $(find repo/pool -name '*.deb')"
run 1 "app 1.0-1 ($arch) is older than 1.0-2" repo --key "$agency" "debs/app_1.0-1_$arch.deb"

# Two keys (a rotation): either key alone verifies, both are exported.
run 0 "signed by $agency $other" repo --key "$agency" --key "$other" "debs/app_1.0-3_$arch.deb"
published 3
gpg --batch --armor --export "$agency" >agency.asc
gpg --batch --armor --export "$other" >other.asc
verify agency.asc "$agency"
verify other.asc "$other"
[ "$(gpg --show-keys --with-colons repo/cz.kelvara.vort.asc | grep -c '^pub:')" = 2 ] || fail "both keys exported"

# The indices of the last three publishes stay by their hashes, no older
# ones: a client that read one of their InRelease files still finds what it
# names.
run 0 "app 1.0-4 ($arch), replacing 1.0-3" repo --key "$agency" "debs/app_1.0-4_$arch.deb"
published 4
for generation in 4 3 2; do kept "releases/$generation" || fail "the indices of publish $generation are gone"; done
! kept releases/1 || fail "the indices of publish 1 are still there"
for type in SHA256 SHA512; do
  [ "$(find "repo/dists/stable/main/binary-$arch/by-hash/$type" -type f | wc -l)" = 6 ] \
    || fail "by-hash/$type: $(ls "repo/dists/stable/main/binary-$arch/by-hash/$type")"
done
echo "publish: all good"
