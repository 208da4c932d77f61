#!/usr/bin/env bash
# The packages and the repository states that customer.sh meets, made the
# agency's way: a test build of the packages (scripts/package's preset, the
# window on a loopback dashboard and the repository on a loopback address),
# published with scripts/publish and throwaway keys, uploaded as docs/updates.md
# says.
#   make_packages.sh SOURCE_DIR WORK REPOSITORY_URL DASHBOARD_ORIGIN
# Into WORK:
#   src/, src/build/package-build   a copy of the clone and its build
#   debs/1 … debs/5                 the packages of 1.3.0-1 … -5: one build,
#                                   the later revisions a new changelog
#                                   entry each (and -4, -5 a new key) and
#                                   re-packed. debs/1 is 1.3.0-1 as it was
#                                   released (landed_apt_source.sh); -4
#                                   carries the agency's key and the next
#                                   one, -5 the next one alone
#   keys/agency.asc, both.asc, next.asc
#                                   the keys that the packages carry
#   lintian-clean-on                the release whose lintian passed them here
#   gnupg/                          the agency's key and the next one
#   repository/                     the agency's repository, as published
#   states/…                        customer.sh says what each is
#   cert.pem, key.pem               the dashboard's certificate
set -euo pipefail
export LC_ALL=C
source_dir=$1 work=$2 repository_url=$3 dashboard=$4
publish=$source_dir/scripts/publish
started=$(date +%s)
step() { echo "== $(($(date +%s) - started)) s: $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work"
cd "$work"
if [ ! -f cert.pem ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout key.pem -out cert.pem 2>/dev/null
fi

# Throwaway keys, made anew each run. The other key is the one the agency
# rotates to; until then it stands for a stranger's.
# shellcheck source=tests/apt/throwaway_keys.sh
. "$source_dir/tests/apt/throwaway_keys.sh" "$work/gnupg"
trap end_gpg_agent EXIT
next=$other
rm -rf keys && mkdir keys
gpg --batch --armor --export "$agency" >keys/agency.asc
gpg --batch --armor --export "$agency" "$next" >keys/both.asc
gpg --batch --armor --export "$next" >keys/next.asc

# The clone's files (what git tracks or would track), copied with their
# times: a file that did not change does not rebuild.
mkdir -p src
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard \
    | (cd "$source_dir" && while IFS= read -r -d '' file; do [ ! -e "$file" ] || printf '%s\0' "$file"; done) \
    | (cd "$source_dir" && tar --null -T - -cf -) | tar -xf - -C src
else
  (cd "$source_dir" && tar --exclude=./build -cf - .) | tar -xf - -C src
fi
# The customer's story starts at 1.3.0-1, the release with the source as
# conffiles, and the test's revisions -2 to -5 follow it: entries the clone
# has gained since (each release of the agency adds one) are left out of the
# test's copy, so that a release never breaks this test.
awk '/^kelvara-vort \(1\.3\.0-1\) /{found=1} found' src/packaging/changelog >changelog.released
grep -q '^kelvara-vort (1\.3\.0-1) ' changelog.released || fail "packaging/changelog has no 1.3.0-1 entry"
cp changelog.released src/packaging/changelog

# The compiler cache of the machine's builds serves this one: the copy's
# paths are hashed relative to it, the same as the clone's.
# shellcheck source=scripts/lib/common.sh
. "$source_dir/scripts/lib/common.sh"
vort_use_ccache "$work/src"
launcher=$vort_ccache_arg

# A new Debian revision is a new changelog entry, nothing else.
entry() {
  printf 'kelvara-vort (1.3.0-%s) bookworm; urgency=medium\n\n  * %s\n\n -- @VORT_PACKAGE_MAINTAINER@  %s\n\n' \
    "$1" "$2" "$(date -u -R -d "2026-12-17 + $1 days")"
}
# build REVISION KEY: the packages of 1.3.0-REVISION carrying keys/KEY.asc.
build() {
  local revision=$1 key=$2
  # shellcheck disable=SC2086  # empty without ccache
  (cd src && cmake --preset package $launcher -DVORT_AGENCY_HOST=localhost -DVORT_PAYMENT_DOMAIN=127.0.0.1 \
    "-DVORT_DASHBOARD_URL=$dashboard/dashboard" "-DVORT_TRUSTED_CERT=$work/cert.pem" \
    "-DVORT_APT_URL=$repository_url" "-DVORT_APT_KEY=$work/keys/$key.asc" >"$work/configure.log") \
    || { cat configure.log >&2; fail "configure"; }
  (cd src && cmake --build --preset package -j "$(nproc)" >"$work/build.log") || { tail -n 50 build.log >&2; fail "build"; }
  rm -rf "debs/$revision"
  cpack --config src/build/package-build/CPackConfig.cmake -B "debs/$revision" >cpack.log 2>&1 \
    || { cat cpack.log >&2; fail "cpack"; }
  rm -rf "debs/$revision/_CPack_Packages"
  local arch
  arch=$(dpkg --print-architecture)
  [ -f "debs/$revision/kelvara-vort_1.3.0-${revision}_$arch.deb" ] \
    && [ -f "debs/$revision/kelvara-vort-dbgsym_1.3.0-${revision}_$arch.deb" ] \
    && [ -f "debs/$revision/kelvara-vort-apt-source_1.3.0-${revision}_all.deb" ] \
    || fail "1.3.0-$revision: made $(ls "debs/$revision")"
}
changelog=$(cat changelog.released)
changes=("" "" "A packaging change only." "The next revision." "The repository's next key beside the agency's."
  "The repository's next key alone.")
keys=("" agency agency agency both next)
for revision in 1 2 3 4 5; do
  if ((revision > 1)); then changelog="$(entry "$revision" "${changes[$revision]}")"$'\n\n'"$changelog"; fi
  printf '%s\n' "$changelog" >src/packaging/changelog
  build "$revision" "${keys[$revision]}"
done
cp changelog.released src/packaging/changelog
cmp -s debs/1/kelvara-vort_*.deb debs/2/kelvara-vort_*.deb && fail "1.3.0-2 is the same file as 1.3.0-1"
# A packaging change alone: the later revisions are the first build
# re-packed, their programs the same bytes.
program() { dpkg-deb --fsys-tarfile "$(echo debs/"$1"/kelvara-vort_*.deb)" | tar -xOf - ./usr/bin/kelvara-vort | sha256sum; }
for revision in 2 3 4 5; do
  [ "$(program 1)" = "$(program "$revision")" ] || fail "1.3.0-$revision holds another program than 1.3.0-1"
done
# 1.3.0-1 as customers have it: the source and its key conffiles in /etc,
# and no debug symbols yet.
rm debs/1/kelvara-vort-apt-source_*.deb debs/1/*-dbgsym_*.deb
bash "$source_dir/tests/apt/landed_apt_source.sh" "$source_dir" "$repository_url" keys/agency.asc \
  debs/1/kelvara-vort-apt-source_1.3.0-1_all.deb
step "built 1.3.0-1 (as released) and 1.3.0-2 … -5 (re-packed)"

# This machine's lintian on the packages (customer.sh runs the other
# release's in its chroot): no error, no warning.
lintian --fail-on error,warning --tag-display-limit 0 debs/2/kelvara-vort-apt-source_*.deb \
  debs/2/kelvara-vort_*.deb debs/2/kelvara-vort-dbgsym_*.deb >lintian.log 2>&1 \
  || { cat lintian.log >&2; fail "lintian $(lintian --version)"; }
(. /etc/os-release && echo "$VERSION_CODENAME") >lintian-clean-on

# The agency's repository as customer.sh meets it, published step by step.
rm -rf repository states server
mkdir states
publish_as() { # publish_as STATE KEY... -- DEB...: the repository, published further, kept as STATE
  local state=$1 keys=()
  shift
  while [ "$1" != -- ]; do keys+=(--key "$1"); shift; done
  shift
  "$publish" repository "${keys[@]}" "$@"
  cp -a repository "states/$state"
}
publish_as v1 "$agency" -- debs/1/*.deb
publish_as v2 "$agency" -- debs/2/*.deb
# Repositories apt must refuse, beside the agency's: 1.3.0-3 signed by
# another key; and the agency's own signed publish of -3 whose index then
# offers a version that it never signed for.
cp -a repository states/wrong-key
"$publish" states/wrong-key --key "$next" debs/3/*.deb
cp -a repository states/tampered
"$publish" states/tampered --key "$agency" debs/3/*.deb
# Changed wherever apt may fetch it: by its name and by its hash.
for dir in states/tampered/dists/stable/main/binary-*; do
  for file in Packages Packages.gz; do
    find "$dir" -path '*/by-hash/*' -type f | while read -r copy; do ! cmp -s "$copy" "$dir/$file" || echo "$file $copy"; done
  done >copies
  sed -i 's/^Version: 1\.3\.0-3$/Version: 1.3.0-4/' "$dir/Packages"
  gzip -9nkf "$dir/Packages"
  while read -r file copy; do cp "$dir/$file" "$copy"; done <copies
done
grep -q "^Version: 1.3.0-4$" states/tampered/dists/stable/main/binary-*/Packages || fail "the tampered index"

# The upload of 1.3.0-3 onto a server that holds the state before, with
# docs/updates.md's commands, one at a time; the states in between are what a
# client meets when it updates during the upload.
publish_as v3 "$agency" -- debs/3/*.deb
mapfile -t upload < <(sed -n 's/^ *\(rsync .*\)$/\1/p' "$source_dir/docs/updates.md")
((${#upload[@]} == 5)) || fail "docs/updates.md's upload: ${#upload[@]} rsync commands, not 5: ${upload[*]}"
cp -a states/v2 server
for ((i = 0; i < ${#upload[@]}; i++)); do
  command=${upload[$i]//\~\/vort-apt\//$work/repository/}
  command=${command//server:\/var\/www\/apt\//$work/server/}
  bash -c "set -e; $command" || fail "docs/updates.md's upload, step $((i + 1)): $command"
  case $i in
    1) cp -a server states/upload-indices ;;
    2) cp -a server states/upload-release ;;
  esac
done
diff -r repository server >/dev/null || fail "docs/updates.md's upload left the server other than the repository: $(diff -rq repository server)"
# A rotation of the repository's key: 1.3.0-4, which carries both keys,
# signed by both; then -5, which carries the next key alone, signed by it.
publish_as rotation-both "$agency" "$next" -- debs/4/*.deb
publish_as rotation-next "$next" -- debs/5/*.deb
step "published: v1, v2, wrong-key, tampered, v3 (and the upload's states), rotation-both, rotation-next"
