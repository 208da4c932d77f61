# Shared by the scripts: the package list, this machine's release and the
# cache outside the clone. Sourced, never run.

vort_packages_list="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/packages.list"

# vort_packages RELEASE SECTION...: the package names of those sections of
# packages.list for that release (a Debian code name), one a line.
vort_packages() {
  local release=$1
  shift
  awk -v release="$release" -v wanted=" $* " '
    { sub(/#.*/, "") }
    /^[ \t]*\[/ { gsub(/[][ \t]/, ""); section = $0; next }
    index(wanted, " " section " ") {
      for (i = 1; i <= NF; i++) {
        name = $i
        if (split(name, part, "@") == 2) {
          if (part[2] != release) continue
          name = part[1]
        }
        print name
      }
    }' "$vort_packages_list"
}

# vort_package_sections: every section of packages.list, one a line.
vort_package_sections() {
  sed -n 's/^[[:space:]]*\[\([a-z0-9-]*\)\].*/\1/p' "$vort_packages_list"
}

# vort_host_release: the Debian code name of this machine (bookworm, trixie).
vort_host_release() {
  (. /etc/os-release && echo "${VERSION_CODENAME:-unknown}")
}

# The cache outside every clone: chroot tarballs, apt's .debs, compiler caches.
vort_cache_dir=${VORT_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvara-vort}

# vort_use_ccache SOURCE_DIR: points this shell's builds at the compiler
# cache of this release (or the CCACHE_DIR already set), shared by every
# clone: paths below SOURCE_DIR are hashed relative to it, and the build
# folder's own path not at all (its debug information may then name
# another clone's folder). Sets vort_ccache_arg to the CMake argument that
# turns it on (empty without ccache). Call it directly, not in $(…): its
# exports must reach this shell.
vort_use_ccache() {
  vort_ccache_arg=
  command -v ccache >/dev/null || return 0
  export CCACHE_DIR=${CCACHE_DIR:-$vort_cache_dir/ccache/$(vort_host_release)}
  export CCACHE_BASEDIR=$1 CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-3G}
  mkdir -p "$CCACHE_DIR"
  vort_ccache_arg="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
}
