// The floor: the least a WebKitGTK 6.0 window must do to show the dashboard
// as the product does, to measure the product's window against. A window of
// the content size the product gives the page, one web view with a network
// session of its own that keeps its data and cookies on disk (the page
// would notice a session that forgets its sign-in), trusting one certificate
// for the page's host. No header bar, menu, page scripts or page transport: those
// are the product's own cost.
//
//   vort_bench_floor URL CERTIFICATE [--app-environment] [--header-bar]
//
// With --app-environment it sets, before GTK starts, what the product's
// window sets for GTK and WebKit on a machine without a graphics card
// (src/gtk/application.cpp): cairo drawing in GTK, no DMA-BUF renderer, no
// render node for WebKit's UI side and a fixed malloc trim threshold. With
// --header-bar the window gets a header bar with a menu button, as the
// product's has, to tell that part of the product's cost from the rest.
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void set_app_environment() {
  const bool new_gtk = gtk_get_minor_version() >= 16;
  g_setenv(new_gtk ? "GDK_DISABLE" : "GDK_DEBUG", new_gtk ? "gl" : "gl-disable", TRUE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/none", TRUE);
  // The product fixes it in its own process with mallopt and for WebKit's
  // processes through the loader's tunables.
  g_setenv("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=131072", TRUE);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

WebKitNetworkSession* new_session() {
  const std::string data = std::string(g_get_user_data_dir()) + "/vort-bench-floor";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/vort-bench-floor";
  g_mkdir_with_parents(data.c_str(), 0700);
  WebKitNetworkSession* session = webkit_network_session_new(data.c_str(), cache.c_str());
  const std::string cookies = data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return session;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    g_printerr("usage: %s URL CERTIFICATE [--app-environment] [--header-bar]\n", argv[0]);
    return 2;
  }
  const char* url = argv[1];
  bool header_bar = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--app-environment") == 0) set_app_environment();
    if (std::strcmp(argv[i], "--header-bar") == 0) header_bar = true;
  }
  gtk_init();
  // Only the product unsets GTK's switch after gtk_init; the floor's web
  // processes inheriting it change nothing they draw.

  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) uri = g_uri_parse(url, G_URI_FLAGS_NONE, &error);
  g_autoptr(GTlsCertificate) certificate = uri ? g_tls_certificate_new_from_file(argv[2], &error) : nullptr;
  if (!certificate) {
    g_printerr("%s\n", error->message);
    return 1;
  }
  WebKitNetworkSession* session = new_session();
  webkit_network_session_allow_tls_certificate_for_host(session, certificate, g_uri_get_host(uri));

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 860);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  if (header_bar) {
    GtkWidget* bar = gtk_header_bar_new();
    GtkWidget* button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "open-menu-symbolic");
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), button);
    gtk_window_set_titlebar(GTK_WINDOW(window), bar);
  }
  webkit_web_view_load_uri(view, url);
  gtk_window_present(GTK_WINDOW(window));

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  g_main_loop_run(loop);
  return EXIT_SUCCESS;
}
