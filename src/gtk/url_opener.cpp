#include "gtk/url_opener.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "base/process.hpp"

namespace kelvara_vort::gtk {

void open_outside(const char* uri) {
  GdkDisplay* display = gdk_display_get_default();
  g_autoptr(GAppLaunchContext) context =
      display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : g_app_launch_context_new();
  for (const auto& name : base::withheld_from_children()) g_app_launch_context_unsetenv(context, name.c_str());
  // Fails fast when no application takes the URL.
  g_app_info_launch_default_for_uri(uri, context, nullptr);
}

}  // namespace kelvara_vort::gtk
