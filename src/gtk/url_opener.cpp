#include "gtk/url_opener.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace kelvara_vort::gtk {

void open_outside(const char* uri) {
  GdkDisplay* display = gdk_display_get_default();
  g_autoptr(GdkAppLaunchContext) context = display ? gdk_display_get_app_launch_context(display) : nullptr;
  // Fails fast when no application takes the URL.
  g_app_info_launch_default_for_uri(uri, context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, nullptr);
}

}  // namespace kelvara_vort::gtk
