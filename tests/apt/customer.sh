#!/usr/bin/env bash
# A customer's machine meeting the agency's repository, in the fresh minimal
# Debian system it runs in (scripts/chroot run --apt-cache RELEASE minimal):
#   customer.sh WORK REPOSITORY_URL DASHBOARD_ORIGIN CERT
# WORK is the folder that make_packages.sh filled (bound here at the same
# path): the downloaded files in debs/1/, and the repository's states in
# states/ (v1: 1.3.0-1; v2: 1.3.0-2 published over it; wrong-key: a newer
# revision signed by another key; tampered: that revision signed by the
# agency, its Packages changed after signing; two-keys: that revision
# signed by the agency's key and another, as while the key is rotated).
# At the end, this release's lintian checks the packages of 1.3.0-1. The
# repository server outside serves WORK/served, a link that this script
# turns to the state each step needs. The dashboard server
# outside answers DASHBOARD_ORIGIN/ask?step=N with what the window's page
# reported after it asked claude_status for step N.
# It refuses to run anywhere but in such a throwaway system.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
work=$1 repository=$2 dashboard=$3 cert=$4
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
started=$(date +%s)

fail() {
  echo "FAIL ($release): $*" >&2
  [ ! -s /tmp/window.log ] || { echo "--- the window's output:" >&2; tail -n 40 /tmp/window.log >&2; }
  exit 1
}
step() { echo "== $release, $(($(date +%s) - started)) s: $*"; }

[ -f /etc/kelvara-vort-chroot ] || fail "not in a chroot of scripts/chroot; refusing to install anything here"

# apt's cache of downloaded .debs is shared between runs, and apt takes a
# cached file for a version by its name and size alone. Every test build
# makes its own 1.3.0-2 (its ports and key differ) under the same names and
# sizes, so one run's download would be another's upgrade: ours never stay.
forget_our_debs() { rm -f /var/cache/apt/archives/kelvara-vort*_*.deb /var/cache/apt/archives/vort-bridge_*.deb; }
forget_our_debs
trap forget_our_debs EXIT

# The chroot is thrown away afterwards: no fsync per unpacked file.
apt=(apt-get -q -o Dpkg::Options::=--force-unsafe-io)
serve() { ln -sfn "states/$1" "$work/served"; }
version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true; }
# apt-get update; its output in $update_log, its status returned.
update_log=/tmp/update.log
update() {
  local status=0
  "${apt[@]}" update >"$update_log" 2>&1 || status=$?
  return "$status"
}
# A clean update: success, our suite read, nothing apt warns of.
update_clean() {
  update || { cat "$update_log" >&2; fail "apt-get update failed: $1"; }
  if grep -E '^(W|E):' "$update_log" >&2; then fail "apt-get update warned: $1"; fi
}
reads_suite() { grep -qE "^(Get|Hit):[0-9]+ ${repository%/} stable InRelease" "$update_log"; }
# What the window's page reported when asked for claude_status at step N.
ask_window() {
  local answer
  answer=$(curl -sS --fail --max-time 90 --cacert "$cert" "$dashboard/ask?step=$1") \
    || fail "the window's page did not answer claude_status (step $1)"
  [[ "$answer" == *'"ok": true'* && "$answer" == *'"appVersion": "1.3.0"'* ]] \
    || fail "the window's page got, at step $1: $answer"
}
# A refused repository: apt-get update will not read it (it says why, and
# keeps the index it had: Debian 12's apt as a warning, 13's as an error),
# and the version installed stays what it was.
refused() {
  local what=$1 why=$2 expected
  expected=$(version kelvara-vort)
  serve "$what"
  update || true
  grep -E "^(W|E):.*${repository%/}" "$update_log" | grep -qiE "$why" \
    || { cat "$update_log" >&2; fail "apt-get update did not refuse the $what repository ($why)"; }
  "${apt[@]}" upgrade -y >/tmp/upgrade.log 2>&1 || { cat /tmp/upgrade.log >&2; fail "apt-get upgrade after the $what repository"; }
  [ "$(version kelvara-vort)" = "$expected" ] || fail "the $what repository installed $(version kelvara-vort)"
  step "the $what repository refused by apt ($(grep -ioE "$why" "$update_log" | head -n 1)); $expected stays"
}

step "the first install: the two downloaded files, with apt"
serve v1
"${apt[@]}" update >/tmp/first-update.log 2>&1 || { cat /tmp/first-update.log >&2; fail "apt-get update (Debian's own)"; }
# Without the recommended terminal, which this test has no use for: it is
# most of the time an install takes.
"${apt[@]}" install -y --no-install-recommends "$work"/debs/1/kelvara-vort_*.deb "$work"/debs/1/kelvara-vort-apt-source_*.deb \
  >/tmp/install.log 2>&1 || { cat /tmp/install.log >&2; fail "apt-get install of the downloaded files"; }
[ "$(version kelvara-vort)" = 1.3.0-1 ] && [ "$(version kelvara-vort-apt-source)" = 1.3.0-1 ] \
  || fail "installed: $(version kelvara-vort) $(version kelvara-vort-apt-source)"
sources=/etc/apt/sources.list.d/cz.kelvara.vort.sources
keyring=/etc/apt/keyrings/cz.kelvara.vort.asc
[ -f "$sources" ] && [ -f "$keyring" ] || fail "no source or key after the install"
step "installed $(grep -c '^Unpacking' /tmp/install.log) packages"

# The window runs through everything that follows, on the dashboard outside.
mkdir -p /tmp/home
(cd /tmp/home && exec env HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/home NO_AT_BRIDGE=1 GSK_RENDERER=cairo \
  DISPLAY="$DISPLAY" kelvara-vort >/tmp/window.log 2>&1) &
window=$!
ask_window 1
step "the window answers claude_status"

update_clean "with the repository subscribed"
reads_suite || { cat "$update_log" >&2; fail "apt-get update did not read the suite"; }
candidate=$(apt-cache policy kelvara-vort | awk '/Candidate:/ { print $2 }')
[ "$candidate" = 1.3.0-1 ] || fail "candidate: $candidate"
step "apt-get update reads the agency's suite"

serve v2
update_clean "after the new revision was published"
"${apt[@]}" upgrade -y >/tmp/upgrade.log 2>&1 || { cat /tmp/upgrade.log >&2; fail "apt-get upgrade"; }
[ "$(version kelvara-vort)" = 1.3.0-2 ] && [ "$(version kelvara-vort-apt-source)" = 1.3.0-2 ] \
  || { cat /tmp/upgrade.log >&2; fail "apt-get upgrade installed $(version kelvara-vort) $(version kelvara-vort-apt-source)"; }
zcat /usr/share/doc/kelvara-vort/changelog.Debian.gz | head -n 1 | grep -qF '(1.3.0-2)' || fail "the new changelog"
step "apt-get upgrade installed 1.3.0-2"

kill -0 "$window" 2>/dev/null || fail "the window ended during the upgrade"
ask_window 2
step "the window that ran through the upgrade still answers claude_status"

refused wrong-key "NO_PUBKEY|missing key|not signed|signature"
refused tampered "hash sum mismatch|unexpected size"

# While the key is rotated, the repository is signed by the old key and the
# new one; a customer who knows only the old one reads it without a word.
serve two-keys
update_clean "with a second signature by a key it does not know"
candidate=$(apt-cache policy kelvara-vort | awk '/Candidate:/ { print $2 }')
[ "$candidate" = 1.3.0-3 ] || fail "candidate from the repository signed twice: $candidate"
step "a repository signed by the agency's key and another one is read"

serve v2
update_clean "back on the agency's repository"
"${apt[@]}" remove -y kelvara-vort-apt-source >/tmp/remove.log 2>&1 || { cat /tmp/remove.log >&2; fail "apt-get remove"; }
[ -f "$sources" ] && [ -f "$keyring" ] || fail "removing kelvara-vort-apt-source parted the source from its key"
update_clean "after kelvara-vort-apt-source was removed"
step "removed: source and key stay together, apt works"

"${apt[@]}" purge -y kelvara-vort-apt-source >/tmp/remove.log 2>&1 || { cat /tmp/remove.log >&2; fail "apt-get purge"; }
[ ! -e "$sources" ] && [ ! -e "$keyring" ] || fail "purged, but left: $(ls "$sources" "$keyring" 2>/dev/null)"
update_clean "after kelvara-vort-apt-source was purged"
! reads_suite || fail "apt still reads the suite after the purge"
[ "$(version kelvara-vort)" = 1.3.0-2 ] || fail "the window went with its source"
step "purged: source and key gone, apt works"

kill "$window" 2>/dev/null || true

# This release's lintian on the packages as the agency builds them, unless
# this machine's, of the same release, passed them already.
if [ "$(cat "$work/lintian-clean-on" 2>/dev/null)" = "$release" ]; then
  step "lintian: checked on this machine, of the same release"
  exit 0
fi
"${apt[@]}" install -y --no-install-recommends lintian >/tmp/lintian-install.log 2>&1 \
  || { cat /tmp/lintian-install.log >&2; fail "apt-get install lintian"; }
lintian --fail-on error,warning --tag-display-limit 0 "$work"/debs/1/kelvara-vort-apt-source_*.deb \
  "$work"/debs/1/kelvara-vort_*.deb || fail "lintian"
step "lintian: no error, no warning"
