#!/usr/bin/env bash
# scripts/chroot run, as the package build and the Debian suites rely on it:
# what the command finds inside, what it may change outside, and that
# nothing of a run is left afterwards, however it ended. Needs root and
# makes the small tarball when it is missing; CI runs it (.ci/run), CTest
# does not (no root there, and no chroot cache).
#   tests/chroot/run_test.sh [RELEASE]     default trixie
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
chroot=$root/scripts/chroot
release=${1:-trixie}
cache=${VORT_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvara-vort}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passed=0

check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAIL: $name" >&2
    failures=$((failures + 1))
  fi
}
run() { "$chroot" run "$@"; }
# The processes of a run, by the unusual sleep they were started with.
sleepers() { pgrep -fc "sleep $1" || true; }
# A run's extraction is gone when no pid file in the cache names its pid.
left_by() { grep -lw "$1" "$cache"/runs/*.pid 2>/dev/null || true; }
# Mounts of this machine in the folder of the runs' extractions.
run_mounts() { awk -v d="$cache/runs/" 'index($5, d) == 1' /proc/self/mountinfo | wc -l; }

"$chroot" tarball "$release" minimal >/dev/null

# What the command finds: the release, the mounts WebKit's sandbox and a
# session bus need, a fresh /tmp, only the environment it was given.
inside=$(VORT_NOT_PASSED=1 run --setenv GIVEN=yes "$release" minimal -- sh -c '
  . /etc/os-release; echo "release=$VERSION_CODENAME"
  mountpoint -q / && echo root-is-a-mount-point
  [ -e /proc/self/status ] && echo proc
  [ -c /dev/null ] && echo dev
  [ -d /sys/kernel ] && echo sys
  echo "tmp=$(stat -f -c %T /tmp)"
  grep -qxE "[0-9a-f]{32}" /etc/machine-id && echo machine-id
  cat /etc/kelvara-vort-chroot
  echo "given=${GIVEN:-} not-passed=${VORT_NOT_PASSED:-}"
  exit 7') && status=0 || status=$?
check "the command's exit status comes out" [ "$status" = 7 ]
for line in "release=$release" root-is-a-mount-point proc dev sys tmp=tmpfs machine-id "$release minimal" \
  "given=yes not-passed="; do
  check "inside: $line" grep -qxF -- "$line" <<<"$inside"
done

# Binds: writable ones change the machine's folder, read-only ones cannot;
# the rest of the chroot is thrown away with the run.
mkdir -p "$work/rw" "$work/ro"
run --bind "$work/rw:/mnt/rw" --ro-bind "$work/ro" "$release" minimal -- sh -c "
  echo written >/mnt/rw/file; echo kept >/etc/left-here; ! touch '$work/ro/file' 2>/dev/null"
check "a --bind folder is written through" [ "$(cat "$work/rw/file" 2>/dev/null)" = written ]
check "a --ro-bind folder is not written" [ ! -e "$work/ro/file" ]
check "the next run is a fresh extraction" run "$release" minimal -- test ! -e /etc/left-here

# Nothing outlives a run: not the processes it started and left, not its
# extraction, not a mount on the machine; whether it ended by itself, by
# SIGTERM, by Ctrl-C (SIGINT to its process group) or by SIGKILL.
run "$release" minimal -- sh -c 'sleep 9101 & sleep 9102 & exit 0' &
pid=$!
wait "$pid"
check "a process left behind by the command is gone" [ "$(sleepers 910)" = 0 ]
check "the extraction is removed after the command" [ -z "$(left_by "$pid")" ]
for signal in TERM INT KILL; do
  # Its own process group, as a shell gives a command it starts, and
  # SIGINT not ignored (this script's background jobs would ignore it).
  env --default-signal=INT setsid "$chroot" run "$release" minimal -- sh -c 'sleep 9201 & sleep 9201' &
  pid=$!
  for _ in $(seq 100); do [ "$(sleepers 9201)" = 2 ] && break; sleep 0.2; done
  kill "-$signal" -- "-$pid"
  wait "$pid" 2>/dev/null || true
  for _ in $(seq 50); do [ "$(sleepers 9201)" = 0 ] && break; sleep 0.2; done
  check "SIGTERM/INT/KILL ($signal): no process of the run is left" [ "$(sleepers 9201)" = 0 ]
  # A killed run cannot clean up; the next run removes what it left.
  [ "$signal" != KILL ] || run "$release" minimal -- true
  check "$signal: the extraction is removed" [ -z "$(left_by "$pid")" ]
done
check "no mount of a run is seen on the machine" [ "$(run_mounts)" = 0 ]

echo "$passed passed, $failures failed"
((failures == 0))
