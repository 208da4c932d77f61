#!/usr/bin/env bash
# The package build's guard against packaging a developer, demo or test
# window, on this build tree's programs:
#   customer_build_test.sh CHECK RELEASE_WINDOW DEVELOPER_WINDOW TEST_WINDOW
set -euo pipefail
check=$1 release=$2 developer=$3 test_build=$4

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A window whose help reads as a customer's, but which takes --automation
# (as a build that switched it on by another way would).
cat >"$work/takes-automation" <<'SH'
#!/bin/sh
case "$1" in
  --help) echo "Usage: kelvara-vort [--version | --help]"; exit 0 ;;
  --automation) echo "Kelvara VORT se nepodařilo spustit: cannot open display" >&2; exit 134 ;;
  *) echo "kelvara-vort: unknown argument '$1'" >&2; exit 2 ;;
esac
SH
chmod +x "$work/takes-automation"

"$check" "$release" >/dev/null || fail "the release window was refused"
for refused in "$developer:a developer build" "$test_build:a demo or test build" "/bin/true:not the window" \
    "$work/takes-automation:a build that takes --automation"; do
  program=${refused%%:*} reason=${refused#*:}
  if message=$("$check" "$program" 2>&1); then fail "$program was accepted"; fi
  [[ "$message" == *"REFUSED: $program is $reason"* ]] || fail "$program refused for another reason: $message"
done
echo "refused: the developer build, the test build, a build that takes --automation and a program that is not the window"
