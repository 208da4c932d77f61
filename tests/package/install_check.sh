#!/usr/bin/env bash
# Installs the two packages with apt, the way a customer does, into the
# fresh minimal Debian system it runs in, checks that they start and find
# every library, then purges them and checks that nothing of theirs is left:
#   install_check.sh DEB_DIR
# scripts/package --verify runs it in a fresh chroot of each release
# (scripts/chroot run --apt-cache RELEASE minimal); it refuses to run
# anywhere else, so that no machine's own software is ever changed by it.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
debs=$1
release=$(. /etc/os-release && echo "$VERSION_CODENAME")

fail() { echo "FAIL ($release): $*" >&2; exit 1; }

[ -f /etc/kelvara-vort-chroot ] || fail "not in a chroot of scripts/chroot; refusing to install anything here"
window=$(echo "$debs"/kelvara-vort_*.deb)
bridge=$(echo "$debs"/vort-bridge_*.deb)
[ -f "$window" ] && [ -f "$bridge" ] || fail "no packages in $debs"

# The chroot is thrown away afterwards: no fsync per unpacked file.
apt=(apt-get -qq -o Dpkg::Options::=--force-unsafe-io)
"${apt[@]}" update
# A customer's apt also installs what the window recommends: GNOME's
# terminal, not whichever provider of x-terminal-emulator comes first.
plan=$("${apt[@]}" install -s "$window" 2>&1) || fail "apt cannot install kelvara-vort: $plan"
grep -q '^Inst gnome-terminal ' <<<"$plan" || fail "the terminal apt would pick: $(grep -i 'Inst .*term' <<<"$plan")"

log=$(mktemp)
"${apt[@]}" install -y --no-install-recommends "$window" "$bridge" >"$log" 2>&1 || { cat "$log" >&2; fail "apt-get install"; }
echo "installed on $release: $(dpkg-query -W -f='${Package} ${Version}, ' kelvara-vort vort-bridge)$(grep -c '^Unpacking' "$log") packages unpacked"

upstream=$(dpkg-query -W -f='${Version}' kelvara-vort)
upstream=${upstream%-*}
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY kelvara-vort --version)" = "Kelvara VORT $upstream" ] || fail "kelvara-vort --version"
[ "$(vort-bridge --version </dev/null)" = "Kelvara VORT $upstream" ] || fail "vort-bridge --version"
for program in /usr/bin/kelvara-vort /usr/bin/vort-bridge; do
  libraries=$(ldd "$program") || fail "ldd $program"
  ! grep -q 'not found' <<<"$libraries" || fail "$program: $(grep 'not found' <<<"$libraries")"
done

mapfile -t files < <(dpkg-query -L kelvara-vort vort-bridge | sort -u)
"${apt[@]}" purge -y kelvara-vort vort-bridge >"$log" 2>&1 || { cat "$log" >&2; fail "apt-get purge"; }
for package in kelvara-vort vort-bridge; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
  [[ -z "$status" || "$status" == un* || "$status" == pn* ]] || fail "$package is still known to dpkg: $status"
done
# Every file is gone, and every folder that no installed package owns.
for path in "${files[@]}"; do
  [[ "$path" == /?* && "$path" != /. ]] || continue
  [ -e "$path" ] || [ -L "$path" ] || continue
  [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1 && continue
  fail "left after purge: $path"
done
# The shared cache of .debs keeps only what the mirror still has.
"${apt[@]}" autoclean
echo "purged on $release: nothing of ours is left"
