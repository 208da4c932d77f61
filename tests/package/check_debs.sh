#!/usr/bin/env bash
# Checks the two Debian packages and their debug-symbol packages with this
# system's tools, the way Debian checks packages: lintian (no error, no
# warning), each package's exact file list, its control fields,
# desktop-file-validate and appstreamcli on the files inside, the packaged
# programs' --version, and that each symbols package holds the debug
# information of its package's program. Installs nothing.
#   check_debs.sh DEB_DIR EXPECTED_DIR [AGENCY_HOST]
# EXPECTED_DIR holds <package>.files, the exact file list of each package
# (in a symbols package's, @NN@ and @REST@ stand for the first two digits
# of the program's build id and the rest).
# Without AGENCY_HOST, the homepage is only checked to be the same in the
# control fields and the AppStream metadata.
set -euo pipefail
export LC_ALL=C
debs=$1 expected=$2 host=${3:-}
arch=$(dpkg --print-architecture)

fail() { echo "FAIL: $*" >&2; exit 1; }

# The version is the changelog's newest entry, whatever it is: both
# packages carry it, and the programs its upstream part.
window=$(echo "$debs"/kelvara-vort_*_"$arch".deb)
[ -f "$window" ] || fail "no one kelvara-vort_*_$arch.deb; there: $(ls "$debs")"
version=$(dpkg-deb -f "$window" Version)
upstream=${version%-*}
changelog=$expected/../../packaging/changelog
if [ -f "$changelog" ]; then
  [ "$(sed -n '1s/^kelvara-vort (\([^)]*\)).*/\1/p' "$changelog")" = "$version" ] \
    || fail "Version $version is not the changelog's newest: $(head -n 1 "$changelog")"
fi
bridge=$debs/vort-bridge_${version}_${arch}.deb
window_dbgsym=$debs/kelvara-vort-dbgsym_${version}_${arch}.deb
bridge_dbgsym=$debs/vort-bridge-dbgsym_${version}_${arch}.deb
for deb in "$window" "$bridge" "$window_dbgsym" "$bridge_dbgsym"; do
  [ -f "$deb" ] || fail "no $(basename "$deb"); there: $(ls "$debs")"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Debian's own checks: no error, no warning (overrides carry their reasons).
lintian --fail-on error,warning --tag-display-limit 0 "$window" "$bridge" "$window_dbgsym" "$bridge_dbgsym" \
  || fail "lintian $(lintian --version)"

# Each package holds exactly its files; a symbols package those named by
# the build id of its package's program, which gdb looks them up by.
build_id() { dpkg-deb --fsys-tarfile "$1" | tar -xOf - "./usr/bin/$2" >"$work/program"
  readelf -n "$work/program" | sed -n 's/^ *Build ID: \([0-9a-f]*\)$/\1/p'; }
for deb in "$window" "$bridge" "$window_dbgsym" "$bridge_dbgsym"; do
  name=$(dpkg-deb -f "$deb" Package)
  id=$(build_id "$debs/${name%-dbgsym}_${version}_${arch}.deb" "${name%-dbgsym}")
  [[ "$id" =~ ^[0-9a-f]{40}$ ]] || fail "${name%-dbgsym} has no build id: '$id'"
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort >"$work/$name.files"
  sed "s|@NN@|${id:0:2}|; s|@REST@|${id:2}|" "$expected/$name.files" | sort >"$work/$name.expected"
  diff -u "$work/$name.expected" "$work/$name.files" || fail "file list of $name"
done

# A symbols package: its program's debug information (which the program
# itself no longer carries), in exactly the program's version.
for deb in "$window_dbgsym" "$bridge_dbgsym"; do
  name=$(dpkg-deb -f "$deb" Package)
  [ "$(dpkg-deb -f "$deb" Depends)" = "${name%-dbgsym} (= $version)" ] || fail "$name Depends: $(dpkg-deb -f "$deb" Depends)"
  [ "$(dpkg-deb -f "$deb" Section)" = debug ] || fail "$name Section: $(dpkg-deb -f "$deb" Section)"
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - --wildcards './usr/lib/debug/.build-id/*.debug' >"$work/debug"
  sections=$(readelf -S -W "$work/debug" 2>/dev/null)
  grep -q ' \.debug_info ' <<<"$sections" && grep -q ' \.debug_line ' <<<"$sections" \
    || fail "$name holds no debug information"
  build_id "$debs/${name%-dbgsym}_${version}_${arch}.deb" "${name%-dbgsym}" >/dev/null
  ! readelf -S -W "$work/program" 2>/dev/null | grep -q ' \.debug_info ' || fail "${name%-dbgsym}'s program is not stripped"
done

# Control fields: library dependencies computed, plus the programs the
# installer and the sign-in script run.
field() { dpkg-deb -f "$1" "$2"; }
[ "$(basename "$window")" = "kelvara-vort_${version}_${arch}.deb" ] || fail "version: $version in $(basename "$window")"
depends=$(field "$window" Depends)
for needed in libgtk-4-1 libwebkitgtk-6.0-4 libc6 libstdc++6 bash curl; do
  [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "kelvara-vort does not depend on $needed: $depends"
done
# A real terminal first, so that apt does not pick any provider of the
# virtual package.
[ "$(field "$window" Recommends)" = "gnome-terminal | x-terminal-emulator" ] \
  || fail "Recommends: $(field "$window" Recommends)"
homepage=$(field "$window" Homepage)
[ -z "$host" ] || [ "$homepage" = "https://$host/" ] || fail "Homepage: $homepage"
[[ "$homepage" == https://*/ ]] || fail "Homepage: $homepage"
# Read whole first: under pipefail, `grep -q` leaving early can kill the
# writer with SIGPIPE and fail a pipeline whose text was right.
description=$(field "$window" Description)
grep -qx "Kelvara VORT pro Linux" <<<"$description" || fail "synopsis: $description"
bridge_depends=$(field "$bridge" Depends)
[[ "$bridge_depends" != *libgtk* && "$bridge_depends" != *webkit* ]] || fail "vort-bridge pulls in the GUI: $bridge_depends"

# The files inside, as a desktop reads them.
root=$work/root
dpkg-deb -x "$window" "$root"
dpkg-deb -x "$bridge" "$root"
entry=$root/usr/share/applications/cz.kelvara.vort.desktop
desktop-file-validate "$entry" || fail "desktop entry"
grep -qx "StartupWMClass=cz.kelvara.vort" "$entry" || fail "StartupWMClass"
metainfo=$root/usr/share/metainfo/cz.kelvara.vort.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "AppStream metadata ($(appstreamcli --version))"
# The applications menu reads the entry, GNOME Software the metadata: one
# listing in both.
entry_categories=$(sed -n 's/^Categories=//p' "$entry" | tr ';' ' ')
metainfo_categories=$(sed -n 's|^ *<category>\(.*\)</category>$|\1|p' "$metainfo" | tr '\n' ' ')
[ -n "$entry_categories" ] && [ "$entry_categories" = "$metainfo_categories" ] \
  || fail "categories: desktop entry '$entry_categories', AppStream metadata '$metainfo_categories'"
grep -q "<url type=\"homepage\">$homepage</url>" "$metainfo" || fail "homepage in the metainfo"
grep -q "<release version=\"$upstream\"" "$metainfo" || fail "release in the metainfo"
zcat "$root/usr/share/man/man1/kelvara-vort.1.gz" | head -n 1 | grep -qF "\"Kelvara VORT $upstream\"" || fail "manual page's version"
# The manual page as `man` shows it: the menu's items as the window names
# them, under glibc's C.UTF-8 and on a Czech desktop (the plain C locale has
# no such letters). cs_CZ.UTF-8 is compiled into this check's own folder:
# the machine's locales stay as they are.
mkdir "$work/locales"
localedef -i cs_CZ -f UTF-8 "$work/locales/cs_CZ.UTF-8" || fail "localedef cs_CZ.UTF-8"
for locale in cs_CZ.UTF-8 C.UTF-8; do
  shown=$(LOCPATH=$work/locales LC_ALL=$locale MANWIDTH=80 man -l "$root/usr/share/man/man1/kelvara-vort.1.gz" \
    2>"$work/man.err") || fail "man under $locale: $(cat "$work/man.err")"
  [ ! -s "$work/man.err" ] || fail "man under $locale: $(cat "$work/man.err")"
  for label in "Celá obrazovka" "O aplikaci Kelvara VORT" "Ukončit"; do
    grep -qF "$label" <<<"$shown" || fail "the manual page under $locale does not show \"$label\""
  done
done
if grep -rqs "Windows a Mac" "$root"; then fail "the Linux packages speak of Windows and Mac"; fi

# The packaged programs run and know their version without a display.
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/kelvara-vort" --version)" = "Kelvara VORT $upstream" ] \
  || fail "kelvara-vort --version"
[ "$("$root/usr/bin/vort-bridge" --version </dev/null)" = "Kelvara VORT $upstream" ] || fail "vort-bridge --version"
echo "packages good: $(basename "$window") $(basename "$bridge") and their debug symbols"
