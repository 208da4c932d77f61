#!/usr/bin/env bash
# The installed window where the system refuses its web engine's sandbox,
# and its AppArmor profile, in the fresh Debian system it runs in
# (scripts/chroot run --apt-cache RELEASE minimal; customer_test.py):
#   customer.sh UID HOST ADDRESS ORIGIN
# /debs holds make_packages.sh's revisions (1: 1.3.0-1 as landed, 2 to 4:
# this tree's), /checks/ca.pem the authority of the dashboard's certificate.
# The dashboard ORIGIN is served outside at ADDRESS, which /etc/hosts here
# gives HOST; its GET /loaded returns what the page reported after it asked
# the window for claude_status. UID owns no process of the machine.
#
#  1. apt installs 1.3.0-2 without AppArmor: its scripts say nothing.
#  2. Started as UID, the window is refused a user namespace (the kernel
#     gives a chrooted process none): the failed start's line naming the
#     sandbox, and its abort (134), not WebKit's trap (133).
#  3. Started as root (bubblewrap needs no namespace for root), it shows the
#     dashboard, whose page gets claude_status.
#  4. Debian's AppArmor, then dpkg-reconfigure: Debian 13 gets the profile
#     in /etc/apparmor.d, which its apparmor_parser accepts; Debian 12 none
#     (its apparmor_parser refuses the file).
#  5. Purged: nothing of it left. Installed afresh, AppArmor there: the
#     profile (Debian 13), nothing (Debian 12); purged again.
#  6. 1.3.0-1 as landed, upgraded to 1.3.0-2, then -3 (a new profile, which
#     replaces the untouched copy), then, the copy changed by the
#     administrator, -4 (the change stays); removed (the profile stays);
#     purged (nothing of it left). Debian 12: nothing in /etc/apparmor.d at
#     any step.
# It refuses to run anywhere but in such a throwaway system.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
uid=$1 host=$2 address=$3 origin=$4
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
arch=$(dpkg --print-architecture)
started=$(date +%s)
profile=/etc/apparmor.d/kelvara-vort
shipped=/usr/share/kelvara-vort/apparmor/kelvara-vort
record_dir=/var/lib/kelvara-vort

fail() { echo "FAIL ($release): $*" >&2; exit 1; }
step() { echo "== $release, $(($(date +%s) - started)) s: $*"; }
[ -f /etc/kelvara-vort-chroot ] || fail "not in a chroot of scripts/chroot; refusing to install anything here"

# The chroot is thrown away afterwards: no fsync per unpacked file.
apt=(apt-get -q -o Dpkg::Options::=--force-unsafe-io)
deb() { echo "/debs/$1/kelvara-vort_1.3.0-$1_$arch.deb"; }
version() { dpkg-query -W -f='${Version}' kelvara-vort 2>/dev/null || true; }
# run LOG COMMAND...: COMMAND's output in LOG; fails the test with it.
run() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}
# What our maintainer scripts, or AppArmor's tools they ran, said in LOG.
ours_said() {
  grep -E '^(kelvara-vort:|apparmor_parser|AppArmor parser|Cache read/write)' "$1" || true
}
# Ours in AppArmor's folders: the profile, local additions, a cache.
ours_in_apparmor() { find /etc/apparmor.d /var/cache/apparmor -name '*kelvara*' 2>/dev/null | sort | paste -sd' '; }
# Nothing of the package left: dpkg knows it no more, and no file of it,
# of its profile or of its record is there.
nothing_left() {
  local what=$1 status
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' kelvara-vort 2>/dev/null || true)
  [[ -z "$status" || "$status" == un* || "$status" == pn* ]] || fail "$what: dpkg still knows kelvara-vort: $status"
  local path
  for path in "${files[@]}"; do
    [[ "$path" == /?* && "$path" != /. ]] || continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1 && continue
    fail "$what: left: $path"
  done
  [ -z "$(ours_in_apparmor)" ] || fail "$what: left in AppArmor's folders: $(ours_in_apparmor)"
  [ ! -e "$record_dir" ] || fail "$what: left: $record_dir"
}
# The profile is there and Debian 13's parser accepts it (this kernel has no
# AppArmor: it is parsed, never loaded).
profile_accepted() {
  [ -f "$profile" ] || fail "$1: no $profile; in AppArmor's folders: $(ours_in_apparmor)"
  apparmor_parser -Q -K "$profile" >/tmp/parser.log 2>&1 || { cat /tmp/parser.log >&2; fail "$1: apparmor_parser -Q -K refuses $profile"; }
}

"${apt[@]}" update >/tmp/update.log 2>&1 || { cat /tmp/update.log >&2; fail "apt-get update"; }

# 1. Without AppArmor. The recommended terminal is left out: it has no part here.
run /tmp/install.log "${apt[@]}" install -y --no-install-recommends "$(deb 2)"
[ "$(version)" = 1.3.0-2 ] || fail "installed $(version)"
mapfile -t files < <(dpkg-query -L kelvara-vort | sort -u)
[ -z "$(ours_said /tmp/install.log)" ] || fail "the install without AppArmor said: $(ours_said /tmp/install.log)"
[ -z "$(ours_in_apparmor)" ] || fail "without AppArmor, in its folders: $(ours_in_apparmor)"
[ -f "$shipped" ] || fail "no $shipped"
step "installed $(grep -c '^Unpacking' /tmp/install.log) packages, without AppArmor: quiet, nothing in /etc/apparmor.d"

# 2. As an ordinary user. Nothing of GTK's or WebKit's comes before the line.
mkdir -p /tmp/user
chown "$uid:$uid" /tmp/user
status=0
(cd /tmp/user && ulimit -c 0 && exec env -i PATH=/usr/bin:/bin HOME=/tmp/user XDG_RUNTIME_DIR=/tmp/user NO_AT_BRIDGE=1 \
  DISPLAY="$DISPLAY" setpriv --reuid="$uid" --regid="$uid" --clear-groups timeout -k 5 60 kelvara-vort) \
  >/tmp/user.out 2>/tmp/user.err || status=$?
refusal="Kelvara VORT se nepodařilo spustit: the web engine's sandbox cannot start: the system refuses bubblewrap (/usr/bin/bwrap) a user namespace (bwrap: No permissions to create a new namespace"
[[ "$(head -n 1 /tmp/user.err)" == "$refusal"* ]] && [ "$(wc -l </tmp/user.err)" = 1 ] \
  || { cat /tmp/user.err >&2; fail "as uid $uid, standard error is not the failed start naming the sandbox (status $status)"; }
[ "$status" = 134 ] || { cat /tmp/user.err >&2; fail "as uid $uid, the window ended with status $status, not by its abort (134)"; }
step "as uid $uid: \"$(cut -c1-150 /tmp/user.err)…\", then the abort"

# 3. As root, on the dashboard outside.
run /tmp/ca.log "${apt[@]}" install -y --no-install-recommends ca-certificates
cp /checks/ca.pem /usr/local/share/ca-certificates/vort-test-authority.crt
run /tmp/ca.log update-ca-certificates
printf '%s\t%s\n' "$address" "$host" >>/etc/hosts
mkdir -p /tmp/root
(cd /tmp/root && exec env HOME=/tmp/root XDG_RUNTIME_DIR=/tmp/root NO_AT_BRIDGE=1 GSK_RENDERER=cairo DISPLAY="$DISPLAY" \
  kelvara-vort) >/tmp/root.log 2>&1 &
window=$!
answer=""
for ((i = 0; i < 90; i++)); do
  kill -0 "$window" 2>/dev/null || { cat /tmp/root.log >&2; fail "as root, the window ended"; }
  answer=$(curl -sf --max-time 5 "$origin/loaded" || true)
  [ -z "$answer" ] || break
  sleep 1
done
[[ "$answer" == *'"ok": true'* && "$answer" == *'"appVersion": "1.3.0"'* ]] \
  || { cat /tmp/root.log >&2; fail "as root, the dashboard's page reported: '$answer'"; }
kill "$window"
wait "$window" || true
step "as root: the dashboard shows, and its page gets claude_status"

# 4. Debian's AppArmor after the window: dpkg-reconfigure gives the window its profile where it can.
run /tmp/apparmor.log "${apt[@]}" install -y --no-install-recommends apparmor
run /tmp/reconfigure.log dpkg-reconfigure kelvara-vort
[ -z "$(ours_said /tmp/reconfigure.log)" ] || fail "dpkg-reconfigure said: $(ours_said /tmp/reconfigure.log)"
if [ -e /etc/apparmor.d/abi/4.0 ]; then
  profile_accepted "dpkg-reconfigure"
  cmp -s "$profile" "$shipped" || fail "$profile is not $shipped"
  step "AppArmor $(dpkg-query -W -f='${Version}' apparmor), then dpkg-reconfigure: $profile, accepted by apparmor_parser -Q -K"
else
  [ -z "$(ours_in_apparmor)" ] || fail "AppArmor without the ABI 4.0: $(ours_in_apparmor)"
  # Why: this release's AppArmor refuses the file.
  ! apparmor_parser -Q -K "$shipped" >/tmp/parser.log 2>&1 || fail "apparmor_parser accepts the profile: no reason left to keep it out"
  grep -qF "Could not open 'abi/4.0'" /tmp/parser.log || { cat /tmp/parser.log >&2; fail "apparmor_parser refused the profile otherwise"; }
  step "AppArmor $(dpkg-query -W -f='${Version}' apparmor), which refuses the profile: nothing in /etc/apparmor.d"
fi

# 5. Purged; then installed afresh where AppArmor is, and purged again.
run /tmp/purge.log "${apt[@]}" purge -y kelvara-vort
[ -z "$(ours_said /tmp/purge.log)" ] || fail "the purge said: $(ours_said /tmp/purge.log)"
nothing_left "purged"
run /tmp/install.log "${apt[@]}" install -y --no-install-recommends "$(deb 2)"
if [ -e /etc/apparmor.d/abi/4.0 ]; then
  profile_accepted "installed with AppArmor"
  cmp -s "$profile" "$shipped" || fail "$profile is not $shipped"
else
  [ -z "$(ours_in_apparmor)" ] || fail "installed with AppArmor 3: $(ours_in_apparmor)"
fi
[ -z "$(ours_said /tmp/install.log)" ] || fail "the install said: $(ours_said /tmp/install.log)"
run /tmp/purge.log "${apt[@]}" purge -y kelvara-vort
nothing_left "installed with AppArmor, then purged"
step "purged: nothing of it left; installed with AppArmor there: $( [ -e /etc/apparmor.d/abi/4.0 ] && echo "the profile" || echo "nothing in /etc/apparmor.d"); purged again: nothing left"

# 6. From 1.3.0-1 as it landed.
run /tmp/install.log "${apt[@]}" install -y --no-install-recommends "$(deb 1)"
[ "$(version)" = 1.3.0-1 ] && [ -z "$(ours_in_apparmor)" ] || fail "1.3.0-1: $(version), $(ours_in_apparmor)"
for revision in 2 3 4; do
  if ((revision == 4)) && [ -e /etc/apparmor.d/abi/4.0 ]; then
    sed -i 's/^  userns,$/  userns,\n  # The administrator'\''s own line./' "$profile"
    grep -qF "administrator's own line" "$profile" || fail "the administrator's change"
    cp "$profile" /tmp/administrators
  fi
  run /tmp/upgrade.log "${apt[@]}" install -y --no-install-recommends "$(deb "$revision")"
  [ "$(version)" = "1.3.0-$revision" ] || fail "upgraded to $(version), not 1.3.0-$revision"
  if [ ! -e /etc/apparmor.d/abi/4.0 ]; then
    [ -z "$(ours_in_apparmor)" ] && [ -z "$(ours_said /tmp/upgrade.log)" ] \
      || fail "1.3.0-$revision: $(ours_in_apparmor) $(ours_said /tmp/upgrade.log)"
  elif ((revision < 4)); then
    profile_accepted "1.3.0-$revision"
    cmp -s "$profile" "$shipped" || fail "1.3.0-$revision left its profile as it was: $(diff "$shipped" "$profile")"
    [ -z "$(ours_said /tmp/upgrade.log)" ] || fail "1.3.0-$revision said: $(ours_said /tmp/upgrade.log)"
  else
    cmp -s "$profile" /tmp/administrators || fail "1.3.0-4 replaced the administrator's profile: $(diff /tmp/administrators "$profile")"
    profile_accepted "the administrator's, under 1.3.0-4"
    grep -qF "kelvara-vort: $profile was changed here and is left as it is" /tmp/upgrade.log \
      || { cat /tmp/upgrade.log >&2; fail "1.3.0-4 did not say that it left the administrator's profile"; }
  fi
done
if [ -e /etc/apparmor.d/abi/4.0 ]; then
  step "1.3.0-1 as landed, then -2 and -3: the profile copied, then replaced by -3's; changed by the administrator, kept by -4"
else
  step "1.3.0-1 as landed, upgraded to -2, -3, -4: nothing in /etc/apparmor.d, nothing said"
fi

run /tmp/remove.log "${apt[@]}" remove -y kelvara-vort
if [ -e /etc/apparmor.d/abi/4.0 ]; then
  cmp -s "$profile" /tmp/administrators || fail "removed: the profile went"
else
  [ -z "$(ours_in_apparmor)" ] || fail "removed: $(ours_in_apparmor)"
fi
run /tmp/purge.log "${apt[@]}" purge -y kelvara-vort
nothing_left "removed, then purged"
step "removed: $( [ -e /etc/apparmor.d/abi/4.0 ] && echo "the profile stays" || echo "nothing in /etc/apparmor.d"); purged: nothing of it left"
