#!/usr/bin/env bash
# Builds the two Debian packages from a build tree with CPack and checks
# them with this machine's tools (check_debs.sh):
#   check_package.sh BUILD_DIR OUT_DIR EXPECTED_DIR AGENCY_HOST
set -euo pipefail
build=$1 out=$2 expected=$3 host=$4

rm -rf "$out"
mkdir -p "$out"
if ! cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
exec bash "$(dirname "$0")/check_debs.sh" "$out" "$expected" "$host"
