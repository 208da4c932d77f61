#!/usr/bin/env bash
# scripts/chroot, as the package build and the Debian suites rely on it:
# what the command finds inside, what it may change outside, that nothing
# of a run is left afterwards, however it ended, and that makers of
# tarballs at once (CI's, a test's) take turns where they must. Needs root (it is
# skipped otherwise, status 77) and makes the small tarball when it is
# missing; CTest runs it (label chroot), never inside one of these chroots.
# The runs use a cache of their own beside the tarballs, so that what a run
# leaves is told apart from what other runs on the machine have.
#   tests/chroot/run_test.sh [RELEASE]     default trixie
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
chroot=$root/scripts/chroot
release=${1:-trixie}
if [ "$(id -u)" -ne 0 ]; then
  echo "chroot test: skipped: scripts/chroot needs root (mounts and namespaces)" >&2
  exit 77
fi
if [ -e /etc/kelvara-vort-chroot ]; then
  echo "chroot test: skipped: this is itself a chroot of scripts/chroot" >&2
  exit 77
fi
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
# Sleeps of this test's commands, told apart by their length from those of
# the same test running elsewhere on the machine.
nap=9$$0
sleepers() { pgrep -fxc "sleep $nap$1" || true; }
until_sleepers() {
  for _ in $(seq 150); do [ "$(sleepers "$1")" = "$2" ] && return; sleep 0.2; done
}
# What runs leave in the cache's folder of extractions (its own lock aside),
# and the mounts of this machine in it.
runs=$work/cache/runs
left() { find "$runs" -mindepth 1 -maxdepth 1 ! -name .lock | wc -l; }
run_mounts() { awk -v d="$runs/" 'index($5, d) == 1' /proc/self/mountinfo | wc -l; }

"$chroot" tarball "$release" minimal >/dev/null
machine_cache=${VORT_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvara-vort}
mkdir -p "$work/cache"
ln -s "$machine_cache/chroots" "$work/cache/chroots"
export VORT_CACHE_DIR=$work/cache

# What the command finds: the release, the mounts WebKit's sandbox and a
# session bus need, a fresh /tmp, only the environment it was given, its
# working folder, its copies and its compiler cache.
echo copied >"$work/copy"
inside=$(VORT_NOT_PASSED=1 VORT_PASSED=on run --setenv GIVEN=yes --setenv VORT_PASSED --chdir /etc \
  --copy-in "$work/copy:/opt/copy" --ccache "$release" minimal -- sh -c '
  . /etc/os-release; echo "release=$VERSION_CODENAME"
  mountpoint -q / && echo root-is-a-mount-point
  [ -e /proc/self/status ] && echo proc
  [ -c /dev/null ] && echo dev
  [ -d /sys/kernel ] && echo sys
  echo "tmp=$(stat -f -c %T /tmp)"
  grep -qxE "[0-9a-f]{32}" /etc/machine-id && echo machine-id
  cat /etc/kelvara-vort-chroot
  echo "given=${GIVEN:-} not-passed=${VORT_NOT_PASSED:-} passed=${VORT_PASSED:-}"
  echo "pwd=$PWD copy=$(cat /opt/copy)"
  [ -d "$CCACHE_DIR" ] && echo "ccache=$CCACHE_DIR"
  exit 7') && status=0 || status=$?
check "the command's exit status comes out" [ "$status" = 7 ]
for line in "release=$release" root-is-a-mount-point proc dev sys tmp=tmpfs machine-id "$release minimal" \
  "given=yes not-passed= passed=on" "pwd=/etc copy=copied" ccache=/var/cache/vort-ccache; do
  check "inside: $line" grep -qxF -- "$line" <<<"$inside"
done
check "the extraction is removed after a failing command" [ "$(left)" = 0 ]

# Binds: writable ones change the machine's folder, read-only ones cannot;
# the rest of the chroot is thrown away with the run.
mkdir -p "$work/rw" "$work/ro"
run --bind "$work/rw:/mnt/rw" --ro-bind "$work/ro" "$release" minimal -- sh -c "
  echo written >/mnt/rw/file; echo kept >/etc/left-here; ! touch '$work/ro/file' 2>/dev/null"
check "a --bind folder is written through" [ "$(cat "$work/rw/file" 2>/dev/null)" = written ]
check "a --ro-bind folder is not written" [ ! -e "$work/ro/file" ]
check "the next run is a fresh extraction" run "$release" minimal -- test ! -e /etc/left-here

# apt's .debs: the run's apt finds the cache's, what it fetched goes into
# the cache, what it removed goes from it.
debs=$work/cache/debs/$release
mkdir -p "$debs"
touch "$debs/old_1_all.deb"
check "--apt-cache: the cache's .debs are in apt's folder" run --apt-cache "$release" minimal -- sh -c '
  cd /var/cache/apt/archives && rm old_1_all.deb && touch new_1_all.deb'
check "--apt-cache: what apt fetched is kept" [ -e "$debs/new_1_all.deb" ]
check "--apt-cache: what apt removed goes" [ ! -e "$debs/old_1_all.deb" ]

# A run that starts, and removes what ended runs left, leaves alone the
# extraction of one still running.
mkdir -p "$work/go"
run --bind "$work/go:/mnt/go" "$release" minimal -- sh -c '
  touch /mnt/go/started; while [ ! -e /mnt/go/now ]; do sleep 0.1; done; test -e /etc/os-release' &
pid=$!
for _ in $(seq 150); do [ -e "$work/go/started" ] && break; sleep 0.2; done
run "$release" minimal -- true
touch "$work/go/now"
wait "$pid" && status=0 || status=$?
check "a run that starts leaves a running one's extraction alone" [ "$status" = 0 ]

# Nothing outlives a run: not the processes it started and left, not its
# extraction, not a mount on the machine; whether it ended by itself, by
# SIGTERM, by Ctrl-C (SIGINT to its process group) or by SIGKILL, to its
# process group or to the script alone (whose namespaces then die with it).
run "$release" minimal -- sh -c "sleep ${nap}1 & sleep ${nap}2 & exit 0" &
pid=$!
wait "$pid"
check "a process left behind by the command is gone" [ "$(sleepers '[12]')" = 0 ]
check "the extraction is removed after the command" [ "$(left)" = 0 ]
for case in "TERM group 143" "INT group 130" "KILL group 137" "KILL alone 137"; do
  read -r signal whom expected <<<"$case"
  # Its own process group, as a shell gives a command it starts, and
  # SIGINT not ignored (this script's background jobs would ignore it).
  env --default-signal=INT setsid "$chroot" run "$release" minimal -- sh -c "sleep ${nap}3 & sleep ${nap}3" &
  pid=$!
  until_sleepers 3 2
  if [ "$whom" = group ]; then kill "-$signal" -- "-$pid"; else kill "-$signal" "$pid"; fi
  wait "$pid" 2>/dev/null && status=0 || status=$?
  until_sleepers 3 0
  check "SIGTERM/INT/KILL ($signal to the $whom): no process of the run is left" [ "$(sleepers 3)" = 0 ]
  check "$signal to the $whom: the exit status is $expected" [ "$status" = "$expected" ]
  check "$signal to the $whom: no mount is left" [ "$(run_mounts)" = 0 ]
  # A killed run cannot clean up; the next run removes what it left.
  [ "$signal" != KILL ] || run "$release" minimal -- true
  check "$signal to the $whom: the extraction is removed" [ "$(left)" = 0 ]
done

# SIGTERM to the script alone reaches the command, and a command that goes
# on regardless is killed a few seconds later.
mkdir -p "$work/term"
"$chroot" run --bind "$work/term:/mnt/term" "$release" minimal -- sh -c "
  trap 'echo TERM >/mnt/term/got' TERM; sleep ${nap}4 & wait; wait" &
pid=$!
until_sleepers 4 1
kill -TERM "$pid"
wait "$pid" && status=0 || status=$?
check "SIGTERM to the script: the command gets SIGTERM" [ "$(cat "$work/term/got" 2>/dev/null)" = TERM ]
check "SIGTERM to the script: a command that goes on is killed" [ "$(sleepers 4)" = 0 ]
check "SIGTERM to the script: the exit status is 143" [ "$status" = 143 ]
check "SIGTERM to the script: the extraction is removed" [ "$(left)" = 0 ]
check "no mount of a run is seen on the machine" [ "$(run_mounts)" = 0 ]

# Makers at once, in a cache of their own (the machine's .debs linked in,
# as a reader takes them), so that they make tarballs of their own: two
# that ask for the same remake at once make it once, the second taking the
# first's; two flavours of one release are made at once, through one cache
# of .debs; and no maker reads that cache while another writes there (here
# a writer that takes its time, holding the cache's lock as every writer
# does; a maker that read its file while it grew would fail, as tar does:
# "file changed as we read it").
makers=$work/makers
debs=$makers/debs/$release
mkdir -p "$debs"
if [ -d "$machine_cache/debs/$release" ]; then
  exec {machine_lock}>"$machine_cache/debs/$release.lock"
  flock -s "$machine_lock"
  find "$machine_cache/debs/$release" -maxdepth 1 -name '*.deb' -exec cp -l -t "$debs" {} + 2>/dev/null || true
  exec {machine_lock}>&-
fi
(
  exec {lock}>"$debs.lock"
  flock "$lock"
  truncate -s 200M "$debs/zz-growing_1_all.deb"
  touch "$work/writing"
  # Longer than a maker takes to start and read the cache.
  end=$((SECONDS + 8))
  while ((SECONDS < end)); do printf x >>"$debs/zz-growing_1_all.deb"; sleep 0.01; done
) &
writer=$!
for _ in $(seq 150); do [ -e "$work/writing" ] && break; sleep 0.2; done
pids=()
for maker in minimal-1:minimal minimal-2:minimal customer:customer; do
  VORT_CACHE_DIR=$makers "$chroot" tarball --rebuild "$release" "${maker#*:}" \
    >"$work/${maker%%:*}.out" 2>"$work/${maker%%:*}.err" &
  pids+=($!)
done
statuses=""
for pid in "${pids[@]}"; do wait "$pid" && statuses+=" 0" || statuses+=" $?"; done
wait "$writer"
check "makers at once: each succeeds" [ "$statuses" = " 0 0 0" ]
[ "$statuses" = " 0 0 0" ] || tail -n 5 "$work"/minimal-1.err "$work"/minimal-2.err "$work"/customer.err >&2
one_path() { [ -s "$work/minimal-1.out" ] && [ "$(cat "$work/minimal-1.out")" = "$(cat "$work/minimal-2.out")" ]; }
check "two makers of one tarball at once: one path" one_path
check "two makers of one tarball at once: made once" \
  [ "$(cat "$work"/minimal-*.err | grep -c "making $release-minimal")" = 1 ]
both_made() { [ -f "$(cat "$work/minimal-1.out")" ] && [ -f "$(cat "$work/customer.out")" ]; }
check "makers of two flavours at once: both tarballs" both_made

echo "$passed passed, $failures failed"
((failures == 0))
