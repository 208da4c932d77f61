// The window labelled "main" on the dashboard: its title, size limits and
// user agent, the navigation policy's two hooks, the windows its page may
// open on the agency's site, and the reload of a page whose web process was
// lost.
#pragma once

#include <gtk/gtk.h>

#include "gtk/page_transport.hpp"
#include "intake/deployment.hpp"

namespace kelvara_vort::gtk {

// Starts WebKit's network process (the window's session) and looks up the
// agency host, so that both are ready when the dashboard's request comes.
// Called before gtk_init, after the program name is set: the start of the
// network process overlaps GTK's own.
void start_network_early(const intake::Deployment& deployment);

// Creates and shows the main window and starts loading the dashboard. Aborts
// with the start-up texts when the dashboard URL or the build's certificate
// is unusable.
void create_main_window(GtkApplication* app, PageTransport& transport, const intake::Deployment& deployment);

}  // namespace kelvara_vort::gtk
