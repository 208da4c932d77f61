#include "gtk/heap_trim.hpp"

#include <glib.h>
#include <malloc.h>

#include <string>

#include "claude/process.hpp"

namespace kelvara_vort::gtk {

namespace {

constexpr int kTrimThreshold = 128 * 1024;
constexpr const char* kTunables = "GLIBC_TUNABLES";

}  // namespace

void keep_heaps_trimmed() {
  if (g_getenv(kTunables) || g_getenv("MALLOC_TRIM_THRESHOLD_") || g_getenv("MALLOC_MMAP_THRESHOLD_")) return;
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  // Read by the dynamic loader of each process WebKit starts.
  const std::string tunable = "glibc.malloc.trim_threshold=" + std::to_string(kTrimThreshold);
  g_setenv(kTunables, tunable.c_str(), TRUE);
  claude::withhold_from_children(kTunables);
}

}  // namespace kelvara_vort::gtk
