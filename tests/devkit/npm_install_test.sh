#!/usr/bin/env bash
# npm_install_test.sh TARBALL TSC SAMPLE-DASHBOARD SAMPLE-STANDIN [NODE-TOOLS]:
# the devkit as a web developer gets it, by the three ways devkit/README.md
# gives, into empty projects, all on loopback:
#   - a CommonJS project: `npm install ./kelvara-vort-devkit-<v>.tgz`; then
#     `tsc --strict` (module commonjs) on the docs' sample dashboard and a
#     test set-up with the stand-in, against the installed package's types
#     alone, Node's require() of the stand-in and of run-message, and the
#     kit's fake tool runnable from node_modules/.bin;
#   - the agency's registry: `npm publish` of the tarball to a scoped
#     registry named in .npmrc (tests/devkit/registry.py), then an ES module
#     project ("type": "module") installs it from there by name;
#   - served as a file: another ES module project installs it by its URL.
# The ES module projects check the same set-up under `tsc --strict` with
# module NodeNext and, with TypeScript of NODE-TOOLS (scripts/fetch-node-tools),
# with module NodeNext and verbatimModuleSyntax and with module ESNext and
# moduleResolution Bundler (Vite's); Node imports the stand-in
# (`import vortStandin from '@kelvara/vort-devkit'`) and parseRunMessage,
# and require() gets the same stand-in.
set -euo pipefail
tarball=$(realpath "$1") tsc=$2 dashboard=$(realpath "$3") standin=$(realpath "$4") tools=${5:+$(realpath -m "$5")}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "npm_install_test: FAIL: $*" >&2; exit 1; }
# npm never reaches out of this machine here: the only registry is loopback.
export npm_config_registry=http://127.0.0.1:9/ npm_config_update_notifier=false npm_config_audit=false \
  npm_config_fund=false npm_config_loglevel=error
name=$(basename "$tarball")

# project DIR TYPE: an empty project ("commonjs" or "module").
project() {
  mkdir -p "$1/src"
  printf '{ "name": "sample-dashboard", "version": "1.0.0", "private": true, "type": "%s" }\n' "$2" >"$1/package.json"
  # The sample's parseRunMessage, a global in the docs' own check, is the
  # package's here.
  { echo "import { parseRunMessage } from '@kelvara/vort-devkit/run-message';"; cat "$dashboard"; } \
    >"$1/src/dashboard.ts"
}
# check DIR TSC MODULE RESOLUTION [MORE]: tsc --strict on the project.
check() {
  cat >"$1/tsconfig.json" <<JSON
{
  "compilerOptions": {
    "strict": true, "noEmit": true, "target": "ES2022", "lib": ["ES2022", "DOM"],
    "module": "$3", "moduleResolution": "$4", "types": ["@kelvara/vort-devkit"],
    "exactOptionalPropertyTypes": true, "noUncheckedIndexedAccess": true${5:+, $5}
  },
  "files": ["src/dashboard.ts", "src/standin.ts"]
}
JSON
  (cd "$1" && "$2" --pretty false -p tsconfig.json) || fail "tsc ($3, $4${5:+, $5}) in $1"
}
# Node on the installed package, in a page of a few globals.
PAGE='globalThis.window = globalThis; globalThis.document = new EventTarget();
  globalThis.CustomEvent = class extends Event { constructor(t, i) { super(t); this.detail = i && i.detail; } };'
USE='if (!standin.install({ scenario: "signed-in", instant: true })) process.exit(1);
  const onEvent = new window.vort.Channel();
  onEvent.onmessage = (message) => {
    const event = parseRunMessage(message);
    if (event.type === "vort_exit") console.log("the installed stand-in ran, exit", event.code, JSON.stringify(standin.calls()[0].args.prompt));
  };
  window.vort.invoke("claude_run", { prompt: "Ahoj", token: "x".repeat(20), onEvent });'

# -- a CommonJS project, from the file ---------------------------------------
cjs=$work/cjs
project "$cjs" commonjs
cp "$tarball" "$cjs/"
(cd "$cjs" && npm install --offline --save-dev "./$name")
[ -f "$cjs/node_modules/@kelvara/vort-devkit/vort-standin.js" ] || fail "npm installed no vort-standin.js"
grep -q '"@kelvara/vort-devkit": *"file:' "$cjs/package.json" || fail "npm did not record the dependency"
# The fake tool as a program of the project, as the README puts it in place
# of `claude` (npm makes it executable; the tarball's files are all 0644).
version=$("$cjs/node_modules/.bin/vort-devkit-claude" --version)
[[ "$version" == *" (Claude Code)" ]] || fail "vort-devkit-claude --version said: $version"
cp "$standin" "$cjs/src/standin.ts"
check "$cjs" "$tsc" commonjs node
(cd "$cjs" && node -e "$PAGE
  const standin = require('@kelvara/vort-devkit');
  const { parseRunMessage } = require('@kelvara/vort-devkit/run-message');
  if (standin !== globalThis.vortStandin) process.exit(1);
  $USE")

# -- the agency's own registry -------------------------------------------------
registry=$work/registry
mkdir "$registry"
# serve NAME COMMAND...: starts a server that prints its port first; then
# port NAME is that port.
serve() {
  local name=$1
  shift
  "$@" >"$work/$name.port" 2>"$work/$name.log" &
  pids+=($!)
}
port() {
  for _ in $(seq 200); do
    [ -s "$work/$1.port" ] && { head -1 "$work/$1.port"; return; }
    sleep 0.05
  done
  fail "$1 did not start: $(cat "$work/$1.log")"
}
serve registry python3 -u "$here/registry.py" "$registry" agency-token
port=$(port registry)
# The agency's .npmrc: its scope at its registry, with its token.
npmrc="@kelvara:registry=http://127.0.0.1:$port/
//127.0.0.1:$port/:_authToken=agency-token"
mkdir "$work/publisher"
printf '%s\n' "$npmrc" >"$work/publisher/.npmrc"
(cd "$work/publisher" && npm publish "$tarball") || fail "npm publish to the agency's registry"
grep -q '^PUT /@kelvara%2fvort-devkit 201$' "$registry/requests.log" || fail "no publish: $(cat "$registry/requests.log")"
from_registry=$work/from-registry
project "$from_registry" module
printf '%s\n' "$npmrc" >"$from_registry/.npmrc"
(cd "$from_registry" && npm install --save-dev @kelvara/vort-devkit) || fail "npm install from the agency's registry"
grep -q '"@kelvara/vort-devkit": *"^' "$from_registry/package.json" || fail "not installed by name"
cmp -s "$tarball" "$registry/vort-devkit-$(sed -n 's/.*-\([0-9][0-9.]*\)\.tgz$/\1/p' <<<"$name").tgz" \
  || fail "the registry holds other bytes than the tarball"

# -- served as a file, installed by its URL ----------------------------------
served=$work/served
mkdir -p "$served/devkit"
cp "$tarball" "$served/devkit/"
serve files python3 -u -c '
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()' "$served"
served_port=$(port files)
by_url=$work/by-url
project "$by_url" module
url="http://127.0.0.1:$served_port/devkit/$name"
(cd "$by_url" && npm install --save-dev "$url") || fail "npm install $url"
grep -qE "\"@kelvara/vort-devkit\": *\"${url//./\\.}\"" "$by_url/package.json" || fail "not recorded by its URL"

# -- the ES module projects: types and Node ----------------------------------
modern=""
[ -z "$tools" ] || [ ! -x "$tools/node_modules/typescript/bin/tsc" ] || modern=$tools/node_modules/typescript/bin/tsc
for esm in "$from_registry" "$by_url"; do
  sed "s|^import vortStandin = require('@kelvara/vort-devkit');|import vortStandin from '@kelvara/vort-devkit';|" \
    "$standin" >"$esm/src/standin.ts"
  grep -q "^import vortStandin from '@kelvara/vort-devkit';" "$esm/src/standin.ts" || fail "the sample's import line"
  check "$esm" "$tsc" NodeNext NodeNext
  if [ -n "$modern" ]; then
    check "$esm" "$modern" NodeNext NodeNext '"verbatimModuleSyntax": true'
    check "$esm" "$modern" ESNext Bundler '"verbatimModuleSyntax": true, "moduleDetection": "force"'
  fi
  printf '%s\n' "$PAGE" >"$esm/page.mjs"
  cat >"$esm/use.mjs" <<EOF
import './page.mjs';
import standin from '@kelvara/vort-devkit';
import { parseRunMessage } from '@kelvara/vort-devkit/run-message';
import { createRequire } from 'node:module';
if (createRequire(import.meta.url)('@kelvara/vort-devkit') !== standin || standin !== globalThis.vortStandin) process.exit(1);
$USE
EOF
  (cd "$esm" && node use.mjs) | tee "$work/ran" || fail "Node in $esm"
  grep -q 'ran, exit 0 "Ahoj"' "$work/ran" || fail "the stand-in did not run in $esm"
done
[ -n "$modern" ] || echo "npm_install_test: no TypeScript in NODE-TOOLS: NodeNext checked with $("$tsc" --version) only, Bundler not"
echo "npm_install_test: installed from the file, the agency's registry and a URL; types and Node in CommonJS and ES modules"
