#!/usr/bin/env bash
# The demo dashboard's end-to-end tests (demo/e2e), with the demo server
# serving the dashboard under its Content-Security-Policy on a free loopback
# port; the policy must block nothing.
#
#   demo_playwright_test.sh standin NODE_TOOLS STANDIN
#     every test file in Playwright against the page stand-in, the server's
#     certificate a throwaway one
#   demo_playwright_test.sh window NODE_TOOLS STANDIN WINDOW CERT KEY
#     page-api.test.mjs through WebKitWebDriver against WINDOW, a developer
#     build that trusts CERT, under an Xvfb of its own, in a sandbox (home,
#     XDG folders, temporary folder) whose ~/.local/bin/claude is the
#     devkit's fake tool, and where a link handed to the system is only
#     written down
set -euo pipefail
kind=$1 tools=$2 standin=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
server= display=
cleanup() {
  for pid in $server $display; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$kind" = window ]; then
  window=$4 cert=$5 key=$6
else
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  cert=$work/cert.pem key=$work/key.pem
fi
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port) http_port=$(free_port)
# Debian's own interpreter, which has python3-h2, as scripts/demo runs it.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" "$root/demo/server.py" --port "$port" --http-port "$http_port" --cert "$cert" \
  --key "$key" --events "$work/events" &
server=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
  sleep 0.1
done
# The test's files beside the installed tools (ES modules find packages only
# in a node_modules folder above them; the clone keeps none).
mkdir "$work/e2e"
cp "$root"/demo/e2e/*.mjs "$work/e2e/"
ln -s "$tools/node_modules" "$work/e2e/node_modules"
version=$(sed -n '1s/^kelvara-vort (\([0-9.]*\)-.*/\1/p' "$root/packaging/changelog")
env=(VORT_TARGET="$kind" VORT_DEMO_URL="https://localhost:$port" VORT_STANDIN="$standin" VORT_APP_VERSION="$version"
     VORT_TOOL_VERSION="$(tr -d '[:space:]' <"$root/tests/realtool/tool-version")")
if [ "$kind" = window ]; then
  sandbox=$work/sandbox
  mkdir -p "$sandbox"/{home/.local/bin,data/applications,config,cache,tmp}
  mkdir -m 0700 "$sandbox/runtime"
  # The fake as the package has it, beside the stand-in and its recordings.
  ln -s "$(dirname "$standin")/vort-devkit-claude.js" "$sandbox/home/.local/bin/claude"
  printf '[Desktop Entry]\nType=Application\nName=Recorder\nExec=/bin/sh -c "echo \\"$1\\" >>%s" sh %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n' \
    "$work/opened" >"$sandbox/data/applications/vort-recorder.desktop"
  printf '[Default Applications]\nx-scheme-handler/http=vort-recorder.desktop\nx-scheme-handler/https=vort-recorder.desktop\nx-scheme-handler/mailto=vort-recorder.desktop\n' \
    >"$sandbox/config/mimeapps.list"
  coproc xvfb { PYTHONPATH="$root/tests/support" exec python3 -m harness.display x11 1360x860; }
  display=$xvfb_PID
  read -r display_line <&"${xvfb[0]}"
  [[ "$display_line" == DISPLAY=* ]] || { echo "demo_playwright_test: Xvfb did not start" >&2; exit 1; }
  env+=(VORT_WINDOW="$window" "$display_line" HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data"
        XDG_CONFIG_HOME="$sandbox/config" XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/runtime"
        TMPDIR="$sandbox/tmp" SHELL=/bin/false NO_AT_BRIDGE=1 GSK_RENDERER=cairo PATH=/usr/bin:/bin)
fi
cd "$work/e2e"
env "${env[@]}" node "$tools/node_modules/@playwright/test/cli.js" test --config playwright.config.mjs
if grep csp-violation "$work/events"; then
  echo "demo_playwright_test: the dashboard's policy blocked something (above)" >&2
  exit 1
fi
