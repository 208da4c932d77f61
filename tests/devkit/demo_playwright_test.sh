#!/usr/bin/env bash
# demo_playwright_test.sh NODE_TOOLS STANDIN: the demo dashboard's Playwright
# test (demo/e2e) against the page stand-in, with the demo server serving the
# dashboard under its Content-Security-Policy on a free loopback port with a
# throwaway certificate; the policy must block nothing.
set -euo pipefail
tools=$1 standin=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
server=
cleanup() { [ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port) http_port=$(free_port)
# Debian's own interpreter, which has python3-h2, as scripts/demo runs it.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" "$root/demo/server.py" --port "$port" --http-port "$http_port" --cert "$work/cert.pem" \
  --key "$work/key.pem" --events "$work/events" &
server=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
  sleep 0.1
done
# The test's files beside the installed tools (ES modules find packages only
# in a node_modules folder above them; the clone keeps none).
mkdir "$work/e2e"
cp "$root/demo/e2e/playwright.config.mjs" "$root/demo/e2e/dashboard.test.mjs" "$work/e2e/"
ln -s "$tools/node_modules" "$work/e2e/node_modules"
version=$(sed -n '1s/^kelvara-vort (\([0-9.]*\)-.*/\1/p' "$root/packaging/changelog")
cd "$work/e2e"
VORT_DEMO_URL="https://localhost:$port" VORT_STANDIN="$standin" VORT_APP_VERSION="$version" \
  node "$tools/node_modules/@playwright/test/cli.js" test --config playwright.config.mjs
if grep csp-violation "$work/events"; then
  echo "demo_playwright_test: the dashboard's policy blocked something (above)" >&2
  exit 1
fi
