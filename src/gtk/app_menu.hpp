// The standard menu, the GNOME way: a primary menu button at the end of each
// window's header bar with Full Screen, About and Quit, and the keys F11,
// Ctrl+Q and Ctrl+W. The page never sees any of it; the title bar keeps the
// fixed window title.
#pragma once

#include <gtk/gtk.h>

#include "intake/deployment.hpp"

namespace kelvara_vort::gtk {

// The application's actions (app.about, app.quit) and every key of the menu.
// Called once, from the application's start-up; the deployment must outlive
// the application.
void add_application_actions(GtkApplication* app, const intake::Deployment& deployment);

// Gives `window` its header bar with the primary menu and its own actions
// (win.fullscreen, win.close). Returns the header bar.
GtkWidget* add_window_menu(GtkWindow* window);

}  // namespace kelvara_vort::gtk
