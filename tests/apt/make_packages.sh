#!/usr/bin/env bash
# The packages and the repository states that customer.sh meets, made the
# agency's way: a test build of the packages (scripts/package's preset, the
# window on a loopback dashboard and the repository on a loopback address),
# published with scripts/publish and a throwaway key.
#   make_packages.sh SOURCE_DIR WORK REPOSITORY_URL DASHBOARD_ORIGIN
# Into WORK:
#   src/, src/build/package-build   a copy of the clone and its build
#   debs/1, debs/2, debs/3          the packages of 1.3.0-1, -2 and -3: one
#                                   build, the later revisions a new
#                                   changelog entry each and re-packed
#   lintian-clean-on                the release whose lintian passed them here
#   gnupg/                          the agency's key and another one
#   repository/                     the agency's repository, as published
#   states/v1, v2, wrong-key, tampered, two-keys   (customer.sh says what each is)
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

# Throwaway keys, made anew each run.
# shellcheck source=tests/apt/throwaway_keys.sh
. "$source_dir/tests/apt/throwaway_keys.sh" "$work/gnupg"
gpg --batch --armor --export "$agency" >agency.asc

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
cp src/packaging/changelog changelog.released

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
build() {
  local revision=$1
  # shellcheck disable=SC2086  # empty without ccache
  (cd src && cmake --preset package $launcher -DVORT_AGENCY_HOST=localhost -DVORT_PAYMENT_DOMAIN=127.0.0.1 \
    "-DVORT_DASHBOARD_URL=$dashboard/dashboard" "-DVORT_TRUSTED_CERT=$work/cert.pem" \
    "-DVORT_APT_URL=$repository_url" "-DVORT_APT_KEY=$work/agency.asc" >"$work/configure.log") \
    || { cat configure.log >&2; fail "configure"; }
  (cd src && cmake --build --preset package -j "$(nproc)" >"$work/build.log") || { tail -n 50 build.log >&2; fail "build"; }
  rm -rf "debs/$revision"
  cpack --config src/build/package-build/CPackConfig.cmake -B "debs/$revision" >cpack.log 2>&1 \
    || { cat cpack.log >&2; fail "cpack"; }
  rm -rf "debs/$revision/_CPack_Packages"
  [ -f "debs/$revision/kelvara-vort_1.3.0-${revision}_$(dpkg --print-architecture).deb" ] \
    && [ -f "debs/$revision/kelvara-vort-apt-source_1.3.0-${revision}_all.deb" ] \
    || fail "1.3.0-$revision: made $(ls "debs/$revision")"
}
cp changelog.released src/packaging/changelog
build 1
step "built 1.3.0-1"
{ entry 2 "A packaging change only."; cat changelog.released; } >src/packaging/changelog
build 2
{ entry 3 "Never to be installed: published with the wrong key."; entry 2 "A packaging change only."
  cat changelog.released; } >src/packaging/changelog
build 3
cp changelog.released src/packaging/changelog
cmp -s debs/1/kelvara-vort_*.deb debs/2/kelvara-vort_*.deb && fail "1.3.0-2 is the same file as 1.3.0-1"
# A packaging change alone: the later revisions are the first build
# re-packed, their programs the same bytes.
program() { dpkg-deb --fsys-tarfile "$(echo debs/"$1"/kelvara-vort_*.deb)" | tar -xOf - ./usr/bin/kelvara-vort | sha256sum; }
[ "$(program 1)" = "$(program 2)" ] || fail "1.3.0-2 holds another program than 1.3.0-1"
step "built 1.3.0-2 and 1.3.0-3 (re-packed)"

# This machine's lintian on the packages (customer.sh runs the other
# release's in its chroot): no error, no warning.
lintian --fail-on error,warning --tag-display-limit 0 debs/1/kelvara-vort-apt-source_*.deb \
  debs/1/kelvara-vort_*.deb >lintian.log 2>&1 || { cat lintian.log >&2; fail "lintian $(lintian --version)"; }
(. /etc/os-release && echo "$VERSION_CODENAME") >lintian-clean-on

# The agency's repository as customer.sh meets it, published step by step.
rm -rf repository states
mkdir states
"$publish" repository --key "$agency" debs/1/*.deb
cp -a repository states/v1
"$publish" repository --key "$agency" debs/2/*.deb
cp -a repository states/v2
cp -a repository states/wrong-key
"$publish" states/wrong-key --key "$other" debs/3/*.deb
# Packages changed after signing: the agency's own signed publish of -3,
# whose index then offers a version that it never signed for.
cp -a repository states/tampered
"$publish" states/tampered --key "$agency" debs/3/*.deb
for index in states/tampered/dists/stable/main/binary-*/Packages; do
  sed -i 's/^Version: 1\.3\.0-3$/Version: 1.3.0-4/' "$index"
  gzip -9nkf "$index"
done
grep -q "^Version: 1.3.0-4$" states/tampered/dists/stable/main/binary-*/Packages || fail "the tampered index"
# A key rotation's middle: signed by the agency's key and the next one.
cp -a repository states/two-keys
"$publish" states/two-keys --key "$agency" --key "$other" debs/3/*.deb
step "published: v1, v2, wrong-key, tampered, two-keys"
