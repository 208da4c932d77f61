#include "gtk/ui_process_jit.hpp"

#include <glib.h>
#include <jsc/jsc.h>

namespace kelvara_vort::gtk {

void turn_ui_process_jit_off() {
  // Options are per process: WebKit's web processes read only their own
  // environment, so the page keeps its compiler.
  if (g_getenv("JSC_useJIT")) return;
  jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
}

}  // namespace kelvara_vort::gtk
