#include "gtk/heap_trim.hpp"

#include <glib.h>
#include <malloc.h>

#include <string>

#include "base/process.hpp"

namespace kelvara_vort::gtk {

namespace {

constexpr int kTrimThreshold = 128 * 1024;

}  // namespace

void keep_heaps_trimmed() {
  if (g_getenv("MALLOC_TRIM_THRESHOLD_") || g_getenv("MALLOC_MMAP_THRESHOLD_")) return;
  // Read by the dynamic loader of each process WebKit starts; a user's own
  // GLIBC_TUNABLES leaves malloc to them, in this process too.
  const std::string tunable = "glibc.malloc.trim_threshold=" + std::to_string(kTrimThreshold);
  if (!base::set_for_hosted_libraries("GLIBC_TUNABLES", tunable)) return;
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace kelvara_vort::gtk
