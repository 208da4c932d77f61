// kelvara-vort: one window on the agency's dashboard, whose page drives the
// Claude Code tool through the seven commands.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "claude/claude_state.hpp"
#include "claude/process.hpp"
#include "main/shell-gtk.hpp"

namespace {

using namespace kelvara_vort;

struct App {
  claude::Claude* state;
  shell::Dispatcher* dispatcher;
  shell::gtk::PageBridge* bridge = nullptr;
};

void on_startup(GtkApplication* app, gpointer) {
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect_swapped(quit, "activate", G_CALLBACK(g_application_quit), app);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
  g_object_unref(quit);
  const char* quit_keys[] = {"<Control>q", nullptr};
  const char* close_keys[] = {"<Control>w", nullptr};
  gtk_application_set_accels_for_action(app, "app.quit", quit_keys);
  gtk_application_set_accels_for_action(app, "win.close", close_keys);
  gtk_window_set_default_icon_name("cz.kelvara.vort");
}

void on_activate(GtkApplication* app, gpointer data) {
  auto* self = static_cast<App*>(data);
  if (self->bridge) return;  // one window per process; a second start is a second process
  self->bridge = new shell::gtk::PageBridge(*self->dispatcher);
  shell::gtk::create_main_window(app, *self->bridge);
}

// The end of the main loop, whichever way it came: the last window closed,
// Ctrl+Q, or a termination signal from the session.
void on_shutdown(GtkApplication*, gpointer data) { static_cast<App*>(data)->state->quit(); }

gboolean on_quit_signal(gpointer app) {
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  claude::ignore_sigpipe();
  // A blank window on some GPU drivers; a user who set it keeps their value.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

  // Never destroyed: worker threads of runs may still use them while the
  // process ends.
  auto* self = new App{new claude::Claude(), nullptr};
  self->dispatcher = new shell::Dispatcher(*self->state, claude::AppHandle{});

  // Before WebKit starts threads of its own: setting the environment is not
  // safe while other threads read it.
  shell::gtk::prefer_cairo_under_software_gl();
  shell::gtk::start_network_early();
  if (!gtk_init_check()) {
    const char* display = g_getenv("DISPLAY");
    std::string detail = "cannot open display";
    if (display) detail += std::string(": ") + display;
    shell::gtk::fatal(shell::gtk::kStartFailed, detail);
  }
  shell::gtk::forget_renderer_choice();

  // No single-instance guard: a second start is a separate application with
  // its own state, window and children.
  GtkApplication* app = gtk_application_new("cz.kelvara.vort", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), nullptr);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), self);
  g_signal_connect(app, "shutdown", G_CALLBACK(on_shutdown), self);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    shell::gtk::fatal(shell::gtk::kStartFailed, error->message);
  }
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_quit_signal, app);

  int status = g_application_run(G_APPLICATION(app), argc, argv);
  // Run threads may still be busy; ending here keeps them from meeting
  // destroyed statics.
  std::fflush(nullptr);
  std::_Exit(status);
}
