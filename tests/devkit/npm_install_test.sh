#!/usr/bin/env bash
# npm_install_test.sh TARBALL TSC SAMPLE-DASHBOARD SAMPLE-STANDIN: the devkit
# as a web developer gets it. `npm install ./kelvara-vort-devkit-<v>.tgz`
# into an empty project (offline: the package has no dependencies), its fake
# tool runnable from node_modules/.bin, then
# `tsc --strict` on the docs' sample dashboard and on a test set-up with the
# stand-in, against the installed package's types alone, and Node loads
# the installed stand-in by the package's name.
set -euo pipefail
tarball=$(realpath "$1") tsc=$2 dashboard=$(realpath "$3") standin=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '{ "name": "sample-dashboard", "version": "1.0.0", "private": true }\n' >package.json
cp "$tarball" .
npm install --offline --no-audit --no-fund --loglevel=error "./$(basename "$tarball")"
installed=node_modules/@kelvara/vort-devkit
[ -f "$installed/vort-standin.js" ] || { echo "npm installed no $installed/vort-standin.js" >&2; exit 1; }
grep -q '"@kelvara/vort-devkit": *"file:' package.json || { echo "npm did not record the dependency" >&2; exit 1; }
# The fake tool as a program of the project, as the README puts it in place
# of `claude` (npm makes it executable; the tarball's files are all 0644).
version=$(node_modules/.bin/vort-devkit-claude --version)
[[ "$version" == *" (Claude Code)" ]] || { echo "vort-devkit-claude --version said: $version" >&2; exit 1; }

mkdir src
cp "$dashboard" src/dashboard.ts
cp "$standin" src/standin.ts
cat >tsconfig.json <<'JSON'
{
  "compilerOptions": {
    "strict": true, "noEmit": true, "target": "ES2020", "lib": ["ES2020", "DOM"],
    "module": "commonjs", "moduleResolution": "node",
    "types": ["@kelvara/vort-devkit"],
    "exactOptionalPropertyTypes": true, "noUncheckedIndexedAccess": true
  },
  "files": ["src/dashboard.ts", "src/standin.ts"]
}
JSON
"$tsc" --pretty false -p tsconfig.json

node -e '
  globalThis.window = globalThis;
  globalThis.document = new EventTarget();
  globalThis.CustomEvent = class extends Event { constructor(t, i) { super(t); this.detail = i && i.detail; } };
  const standin = require("@kelvara/vort-devkit");
  if (standin !== globalThis.vortStandin || !standin.install({ scenario: "signed-in", instant: true })) process.exit(1);
  window.vort.invoke("claude_status").then((s) => { if (!s.loggedIn) process.exit(1); console.log("installed stand-in answers:", JSON.stringify(s)); });
'
echo "npm_install_test: installed with npm; its types check the sample dashboard under tsc --strict"
