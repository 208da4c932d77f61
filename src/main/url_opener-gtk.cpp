#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "main/shell-gtk.hpp"

namespace kelvara_vort::shell::gtk {

void open_outside(const char* uri) {
  GdkDisplay* display = gdk_display_get_default();
  GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
  // Fails fast when no application takes the URL; the URL is then dropped
  // without a word, as the window has already refused it.
  g_app_info_launch_default_for_uri(uri, context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, nullptr);
  if (context) g_object_unref(context);
}

void fatal(std::string_view prefix, std::string_view detail) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(prefix.size()), prefix.data(),
               static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace kelvara_vort::shell::gtk
