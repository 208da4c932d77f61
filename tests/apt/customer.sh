#!/usr/bin/env bash
# A customer's machine meeting the agency's repository, in the fresh Debian
# system it runs in (scripts/chroot run --apt-cache RELEASE customer: the
# minimal system with Debian's unattended-upgrades and gdb):
#   customer.sh WORK REPOSITORY_URL DASHBOARD_ORIGIN CERT
# WORK is the folder that make_packages.sh filled (bound here at the same
# path): the downloaded files in debs/N (1.3.0-N; debs/1 as 1.3.0-1 was
# released, its source and key conffiles in /etc), the keys they carry in
# keys/, and the repository's states in states/:
#   v1, v2, v3            1.3.0-1, then -2 and -3 published over it
#   wrong-key             -3 over v2, signed by another key
#   tampered              -3 over v2 signed by the agency, its index changed
#                         after signing
#   upload-indices, upload-release
#                         the server while v3 is uploaded over v2 with the
#                         docs/updates.md's commands: the new indices there by their
#                         hashes beside the old InRelease; then the new
#                         InRelease beside the old plain indices
#   rotation-both         -4, which carries the agency's key and the next
#                         one, over v3, signed by both
#   rotation-next         -5, which carries the next key alone, over that,
#                         signed by the next key alone
# The repository server outside serves WORK/served, a link that this script
# turns to the state each step needs. The dashboard server outside answers
# DASHBOARD_ORIGIN/ask?step=N with what the window's page reported after it
# asked claude_status for step N.
# The window runs from the first install to the end, through every upgrade.
# At the end, this release's lintian checks the packages of 1.3.0-2.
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
forget_our_debs() { rm -f /var/cache/apt/archives/kelvara-vort*_*.deb /var/cache/apt/archives/vort-bridge*_*.deb; }
forget_our_debs
trap forget_our_debs EXIT

# The chroot is thrown away afterwards: no fsync per unpacked file.
apt=(apt-get -q -o Dpkg::Options::=--force-unsafe-io)
serve() { ln -sfn "states/$1" "$work/served"; }
version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true; }
candidate() { apt-cache policy "$1" | awk '/Candidate:/ { print $2 }'; }
# apt-get update; its output in $update_log, its status returned.
update_log=/tmp/update.log
update() {
  local status=0
  "${apt[@]}" update >"$update_log" 2>&1 || status=$?
  return "$status"
}
# A clean update: success, nothing apt warns of.
update_clean() {
  update || { cat "$update_log" >&2; fail "apt-get update failed: $1"; }
  if grep -E '^(W|E):' "$update_log" >&2; then fail "apt-get update warned: $1"; fi
}
reads_suite() { grep -qE "^(Get|Hit):[0-9]+ ${repository%/} stable InRelease" "$update_log"; }
# upgrade HOW VERSION: apt-get upgrade or unattended-upgrade installs
# 1.3.0-VERSION of the window and of the source package.
upgrade() {
  local how=$1 expected=1.3.0-$2
  case "$how" in
    apt-get) "${apt[@]}" upgrade -y >/tmp/upgrade.log 2>&1 ;;
    unattended-upgrade) unattended-upgrade -v >/tmp/upgrade.log 2>&1 ;;
  esac || { cat /tmp/upgrade.log >&2; fail "$how"; }
  [ "$(version kelvara-vort)" = "$expected" ] && [ "$(version kelvara-vort-apt-source)" = "$expected" ] \
    || { cat /tmp/upgrade.log >&2; fail "$how installed $(version kelvara-vort) $(version kelvara-vort-apt-source), not $expected"; }
}
# What the window's page reported when asked for claude_status at step N.
ask_window() {
  local answer
  kill -0 "$window" 2>/dev/null || fail "the window ended (before step $1)"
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

# Where the subscription lives. 1.3.0-1 had the source and key as conffiles
# in /etc; later ones link the package's source into sources.list.d.
link=/etc/apt/sources.list.d/cz.kelvara.vort.sources
source_file=/usr/share/kelvara-vort-apt-source/cz.kelvara.vort.sources
keyring=/usr/share/keyrings/cz.kelvara.vort.asc
landed_keyring=/etc/apt/keyrings/cz.kelvara.vort.asc
unattended=/etc/apt/apt.conf.d/50kelvara-vort-unattended-upgrades
ours() { find /etc/apt -name '*kelvara*' | sort | paste -sd' '; }
# Subscribed the current way, with the keys of keys/KEY.asc; nothing of
# 1.3.0-1's left, not even kept aside.
subscribed() {
  [ -L "$link" ] && [ "$(readlink "$link")" = "$source_file" ] && [ -f "$source_file" ] \
    || fail "not subscribed through $link: $(ls -l "$link" 2>&1)"
  grep -qx "Signed-By: $keyring" "$source_file" || fail "the source names another key: $(grep Signed-By "$source_file")"
  cmp -s "$keyring" "$work/keys/$1.asc" || fail "the keyring is not keys/$1.asc"
  [ "$(ours)" = "$unattended $link" ] || fail "in /etc/apt: $(ours)"
}
# No source of ours is active any more, and no key of ours is left where a
# source could name it.
unsubscribed() {
  [ ! -e "$link" ] && [ ! -L "$link" ] || fail "removed, but $link stays"
  ! grep -rqsF "${repository%/}" /etc/apt/sources.list /etc/apt/sources.list.d || fail "a source still names the repository"
  [ ! -e "$keyring" ] && [ ! -e "$landed_keyring" ] || fail "removed, but a key stays"
}

step "the first install: the two downloaded files of 1.3.0-1, with apt"
serve v1
"${apt[@]}" update >/tmp/first-update.log 2>&1 || { cat /tmp/first-update.log >&2; fail "apt-get update (Debian's own)"; }
# Without the recommended terminal, which this test has no use for: it is
# most of the time an install takes.
"${apt[@]}" install -y --no-install-recommends "$work"/debs/1/kelvara-vort_*.deb "$work"/debs/1/kelvara-vort-apt-source_*.deb \
  >/tmp/install.log 2>&1 || { cat /tmp/install.log >&2; fail "apt-get install of the downloaded files"; }
[ "$(version kelvara-vort)" = 1.3.0-1 ] && [ "$(version kelvara-vort-apt-source)" = 1.3.0-1 ] \
  || fail "installed: $(version kelvara-vort) $(version kelvara-vort-apt-source)"
[ -f "$link" ] && [ ! -L "$link" ] && [ -f "$landed_keyring" ] || fail "1.3.0-1 installed no source and key in /etc"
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
[ "$(candidate kelvara-vort)" = 1.3.0-1 ] || fail "candidate: $(candidate kelvara-vort)"
step "apt-get update reads the agency's suite"

# 1.3.0-2 retires 1.3.0-1's conffiles and subscribes the current way.
serve v2
update_clean "after the new revision was published"
upgrade apt-get 2
zcat /usr/share/doc/kelvara-vort/changelog.Debian.gz | head -n 1 | grep -qF '(1.3.0-2)' || fail "the new changelog"
subscribed agency
[ "$(dpkg-query -W -f='${Conffiles}' kelvara-vort-apt-source | awk '{ print $1 }' | paste -sd' ')" = "$unattended" ] \
  || fail "dpkg still knows conffiles of 1.3.0-1: $(dpkg-query -W -f='${Conffiles}' kelvara-vort-apt-source)"
update_clean "subscribed the new way"
reads_suite || fail "apt-get update does not read the suite after the upgrade from 1.3.0-1"
step "apt-get upgrade installed 1.3.0-2: 1.3.0-1's conffiles retired, the source linked"

ask_window 2
step "the window that ran through the upgrade still answers claude_status"

# Support reads the running window with the README's command: gdb names
# the application's functions with their source files and lines only with
# the symbols package, which the repository serves. Without it gdb knows
# only the names the window exports (GTK's link flags export them), no
# file, no line. The program of the running window was replaced on disk by
# the upgrade: Debian 12's gdb then finds no program by itself, hence
# /proc/PID/exe.
backtrace() { gdb -batch -nx -ex 'thread apply all bt' -p "$window" "/proc/$window/exe" >/tmp/backtrace.txt 2>&1 || true; }
[ "$(cat "/proc/$window/comm")" = kelvara-vort ] || fail "process $window is $(cat "/proc/$window/comm")"
backtrace
grep -qE '^#[0-9]+ .* in g_application_run ' /tmp/backtrace.txt || { cat /tmp/backtrace.txt >&2; fail "gdb -p wrote no backtrace"; }
! grep -qE ' at [^ ]*/src/[a-z]+/' /tmp/backtrace.txt || { cat /tmp/backtrace.txt >&2; fail "gdb names our sources without the symbols"; }
"${apt[@]}" install -y kelvara-vort-dbgsym >/tmp/dbgsym.log 2>&1 || { cat /tmp/dbgsym.log >&2; fail "apt-get install kelvara-vort-dbgsym"; }
[ "$(version kelvara-vort-dbgsym)" = 1.3.0-2 ] || fail "kelvara-vort-dbgsym $(version kelvara-vort-dbgsym)"
backtrace
grep -qE '^#[0-9]+ .* in kelvara_vort::gtk::run_application \(argc=.* at [^ ]*/src/gtk/application\.cpp:[0-9]+$' /tmp/backtrace.txt \
  && grep -qE '^#[0-9]+ .* in main \(argc=.* at [^ ]*/src/gtk/main\.cpp:[0-9]+$' /tmp/backtrace.txt \
  || { cat /tmp/backtrace.txt >&2; fail "gdb does not name our functions and sources with the symbols"; }
"${apt[@]}" purge -y kelvara-vort-dbgsym >/tmp/dbgsym.log 2>&1 || { cat /tmp/dbgsym.log >&2; fail "apt-get purge kelvara-vort-dbgsym"; }
ask_window 3
step "gdb on the running window: our functions with their sources with kelvara-vort-dbgsym, not without"

refused wrong-key "NO_PUBKEY|missing key|not signed|signature"
refused tampered "hash sum mismatch|unexpected size"

# A client that updates while 1.3.0-3 is uploaded, and has not read the
# state before: whichever files of the new publish are there yet, it reads
# one consistent repository and can fetch what it offers.
for state in upload-indices:1.3.0-2 upload-release:1.3.0-3; do
  rm -rf /var/lib/apt/lists/127.0.0.1*
  serve "${state%%:*}"
  update_clean "during the upload (${state%%:*})"
  [ "$(candidate kelvara-vort)" = "${state#*:}" ] || fail "${state%%:*}: candidate $(candidate kelvara-vort)"
  (cd /tmp && "${apt[@]}" download kelvara-vort >/tmp/download.log 2>&1) || { cat /tmp/download.log >&2; fail "${state%%:*}: apt-get download"; }
  rm -f /tmp/kelvara-vort_*.deb
done
step "updates during an upload: the old publish read whole, then the new one"

# What the system does by itself: apt's daily update, then one run of
# Debian's unattended-upgrades, which installs from the agency's origin.
serve v3
update_clean "with 1.3.0-3 published"
upgrade unattended-upgrade 3
ask_window 4
step "one unattended-upgrade run installed 1.3.0-3, the window running"

# Removing the package ends the subscription: nothing of ours stays that a
# later key could make stale. Installing it again subscribes again.
"${apt[@]}" remove -y kelvara-vort-apt-source >/tmp/remove.log 2>&1 || { cat /tmp/remove.log >&2; fail "apt-get remove"; }
unsubscribed
update_clean "after kelvara-vort-apt-source was removed"
! reads_suite || fail "apt still reads the suite after the remove"
serve rotation-next
update_clean "removed, and the repository signed by the next key alone"
! reads_suite || fail "apt reads the suite after the remove"
serve v3
"${apt[@]}" install -y "$work"/debs/3/kelvara-vort-apt-source_*.deb >/tmp/install.log 2>&1 \
  || { cat /tmp/install.log >&2; fail "apt-get install kelvara-vort-apt-source again"; }
subscribed agency
update_clean "installed again"
reads_suite || fail "apt does not read the suite after installing the package again"
step "removed: no source of ours, also once the key changes; installed again: subscribed"

# The key rotation, as docs/updates.md says: a release that carries both keys,
# signed by both; once the customers have it, one that carries the next key
# alone, signed by it alone.
serve rotation-both
update_clean "signed by the agency's key and the next one, which the customer does not know yet"
[ "$(candidate kelvara-vort)" = 1.3.0-4 ] || fail "candidate from the repository signed twice: $(candidate kelvara-vort)"
upgrade apt-get 4
subscribed both
serve rotation-next
update_clean "signed by the next key alone"
[ "$(candidate kelvara-vort)" = 1.3.0-5 ] || fail "candidate signed by the next key: $(candidate kelvara-vort)"
cmp -s "$keyring" "$work/keys/both.asc" || fail "the agency's key went before 1.3.0-5 was installed"
upgrade apt-get 5
subscribed next
update_clean "with the next key alone"
reads_suite || fail "apt does not read the suite with the next key"
ask_window 5
step "the key rotated: both keys with 1.3.0-4, the next one alone with 1.3.0-5; apt reads on"

"${apt[@]}" purge -y kelvara-vort-apt-source >/tmp/remove.log 2>&1 || { cat /tmp/remove.log >&2; fail "apt-get purge"; }
unsubscribed
[ -z "$(ours)" ] || fail "purged, but left: $(ours)"
update_clean "after kelvara-vort-apt-source was purged"
! reads_suite || fail "apt still reads the suite after the purge"
[ "$(version kelvara-vort)" = 1.3.0-5 ] || fail "the window went with its source"
step "purged: nothing of ours in /etc/apt, apt works"

# An administrator who deletes the link (docs/updates.md's command) has
# ended the subscription, as a deleted configuration file stays deleted: no
# upgrade makes it again, nor a remove and an install again. The other
# command of docs/updates.md subscribes again; a purge forgets it all, and a
# first install subscribes.
mapfile -t unsubscribe < <(sed -n 's/^ *sudo \(rm [^ ]*\/sources\.list\.d\/[^ ]*\)$/\1/p' "$work/src/docs/updates.md")
mapfile -t resubscribe < <(sed -n 's/^ *sudo \(ln -s [^ ]* [^ ]*\/sources\.list\.d\/\)$/\1/p' "$work/src/docs/updates.md")
((${#unsubscribe[@]} == 1 && ${#resubscribe[@]} == 1)) \
  || fail "docs/updates.md's commands to unsubscribe and subscribe again: ${unsubscribe[*]} / ${resubscribe[*]}"
not_linked() {
  [ ! -e "$link" ] && [ ! -L "$link" ] || fail "$1: $link is there again: $(ls -l "$link")"
  update_clean "$1"
  ! reads_suite || fail "$1: apt reads the suite"
}
state=/var/lib/kelvara-vort-apt-source
install_source() { # install_source REVISION WHAT
  "${apt[@]}" install -y "$work/debs/$1/kelvara-vort-apt-source_1.3.0-$1_all.deb" >/tmp/install.log 2>&1 \
    || { cat /tmp/install.log >&2; fail "apt-get install of 1.3.0-$1's kelvara-vort-apt-source ($2)"; }
  [ "$(version kelvara-vort-apt-source)" = "1.3.0-$1" ] || fail "$2: kelvara-vort-apt-source $(version kelvara-vort-apt-source)"
}
install_source 4 "a first install"
subscribed both
bash -c "set -e; ${unsubscribe[0]}" || fail "docs/updates.md's ${unsubscribe[0]}"
not_linked "unsubscribed by the administrator"
install_source 5 "the upgrade after the administrator unsubscribed"
not_linked "upgraded to 1.3.0-5 after the administrator unsubscribed"
"${apt[@]}" remove -y kelvara-vort-apt-source >/tmp/remove.log 2>&1 || { cat /tmp/remove.log >&2; fail "apt-get remove"; }
install_source 5 "installed again after the administrator unsubscribed"
not_linked "removed and installed again after the administrator unsubscribed"
bash -c "set -e; ${resubscribe[0]}" || fail "docs/updates.md's ${resubscribe[0]}"
subscribed next
update_clean "subscribed again by the administrator"
reads_suite || fail "apt does not read the suite after docs/updates.md's ${resubscribe[0]}"
"${apt[@]}" purge -y kelvara-vort-apt-source >/tmp/remove.log 2>&1 || { cat /tmp/remove.log >&2; fail "apt-get purge"; }
unsubscribed
[ -z "$(ours)" ] && [ ! -e "$state" ] || fail "purged, but left: $(ours) $(ls -d "$state" 2>/dev/null)"
update_clean "purged again"
! reads_suite || fail "apt still reads the suite after the purge"
step "unsubscribed by the administrator: an upgrade and a remove and install keep it so; subscribed again by hand"

# A customer who removed 1.3.0-1: its conffiles stay active in state `rc`,
# no later package reaches them, and once the repository is signed by
# another key their every update fails. Installing the current file by hand
# (docs/updates.md's advice) repairs it; removing that then leaves nothing.
"${apt[@]}" install -y "$work"/debs/1/kelvara-vort-apt-source_*.deb >/tmp/install.log 2>&1 \
  || { cat /tmp/install.log >&2; fail "apt-get install of 1.3.0-1's kelvara-vort-apt-source"; }
"${apt[@]}" remove -y kelvara-vort-apt-source >/tmp/remove.log 2>&1 || { cat /tmp/remove.log >&2; fail "apt-get remove 1.3.0-1"; }
[ "$(dpkg-query -W -f='${db:Status-Abbrev}' kelvara-vort-apt-source)" = "rc " ] && [ -f "$link" ] \
  || fail "1.3.0-1 removed: $(dpkg-query -W -f='${db:Status-Abbrev}' kelvara-vort-apt-source), $(ours)"
if update; then cat "$update_log" >&2; fail "a stale source of 1.3.0-1 read the repository signed by the next key"; fi
grep -qiE "NO_PUBKEY|missing key|not signed" "$update_log" || { cat "$update_log" >&2; fail "the stale source's update failed otherwise"; }
"${apt[@]}" install -y "$work"/debs/5/kelvara-vort-apt-source_*.deb >/tmp/install.log 2>&1 \
  || { cat /tmp/install.log >&2; fail "apt-get install of 1.3.0-5 over 1.3.0-1 in state rc"; }
subscribed next
update_clean "1.3.0-5 installed over 1.3.0-1's state rc"
reads_suite || fail "apt does not read the suite after 1.3.0-5 was installed over state rc"
"${apt[@]}" remove -y kelvara-vort-apt-source >/tmp/remove.log 2>&1 || { cat /tmp/remove.log >&2; fail "apt-get remove"; }
unsubscribed
update_clean "removed again"
step "1.3.0-1 in state rc: its stale source fails; the current file installed by hand repairs it"

# Under 1.3.0-1 an administrator unsubscribed by deleting its source, a
# conffile: the upgrade that brings the link leaves it so.
"${apt[@]}" purge -y kelvara-vort-apt-source >/tmp/remove.log 2>&1 || { cat /tmp/remove.log >&2; fail "apt-get purge"; }
install_source 1 "1.3.0-1 once more"
rm "$link"
install_source 5 "the upgrade from 1.3.0-1 whose source the administrator deleted"
not_linked "upgraded from 1.3.0-1 whose source the administrator deleted"
[ "$(ours)" = "$unattended" ] || fail "1.3.0-1's conffiles not retired: $(ours)"
"${apt[@]}" purge -y kelvara-vort-apt-source >/tmp/remove.log 2>&1 || { cat /tmp/remove.log >&2; fail "apt-get purge"; }
[ -z "$(ours)" ] && [ ! -e "$state" ] || fail "purged, but left: $(ours) $(ls -d "$state" 2>/dev/null)"
step "1.3.0-1 whose source the administrator deleted: its upgrade does not subscribe"

kill "$window" 2>/dev/null || true

# This release's lintian on the packages as the agency builds them, unless
# this machine's, of the same release, passed them already.
if [ "$(cat "$work/lintian-clean-on" 2>/dev/null)" = "$release" ]; then
  step "lintian: checked on this machine, of the same release"
  exit 0
fi
"${apt[@]}" install -y --no-install-recommends lintian >/tmp/lintian-install.log 2>&1 \
  || { cat /tmp/lintian-install.log >&2; fail "apt-get install lintian"; }
lintian --fail-on error,warning --tag-display-limit 0 "$work"/debs/2/kelvara-vort-apt-source_*.deb \
  "$work"/debs/2/kelvara-vort_*.deb "$work"/debs/2/kelvara-vort-dbgsym_*.deb || fail "lintian"
step "lintian: no error, no warning"
