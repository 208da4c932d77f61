#include "gtk/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string>

#include "base/process.hpp"
#include "claude/claude_state.hpp"
#include "gtk/app_menu.hpp"
#include "gtk/automation.hpp"
#include "gtk/fatal.hpp"
#include "gtk/heap_trim.hpp"
#include "gtk/main_window.hpp"
#include "gtk/page_transport.hpp"
#include "gtk/software_gl.hpp"
#include "gtk/ui_process_jit.hpp"
#include "intake/intake.hpp"
#include "options/command_line.hpp"
#include "page/run_recorder.hpp"
#include "page/web_sandbox.hpp"

namespace kelvara_vort::gtk {

namespace {

// Everything the application's signal handlers reach. Made once and never
// destroyed, like the objects it points to: worker threads of runs may still
// use the state and the intake while the process ends.
struct App {
  claude::Claude* state;
  intake::Intake* intake;
  const intake::Deployment* deployment;
  PageTransport* transport = nullptr;
};

void on_startup(GtkApplication* app, gpointer data) {
  const intake::Deployment& deployment = *static_cast<App*>(data)->deployment;
  add_application_actions(app, deployment);
  gtk_window_set_default_icon_name(deployment.app_id.c_str());
}

// --version and --help answer without a display; anything else is refused.
void answer_command_line(int argc, char** argv, const intake::Deployment& deployment) {
  const std::span<const char* const> arguments(const_cast<const char* const*>(argv) + 1,
                                               static_cast<std::size_t>(argc - 1));
  if (auto status = options::answer_window_command_line(arguments, deployment, std::cout, std::cerr)) {
    std::cout.flush();
    std::exit(*status);
  }
}

void on_activate(GtkApplication* app, gpointer data) {
  auto* self = static_cast<App*>(data);
  if (self->transport) return;  // one window per process; a second start is a second process
  self->transport = new PageTransport(*self->intake);
  create_main_window(app, *self->transport, *self->deployment);
}

// The end of the main loop, whichever way it came: the last window closed,
// Ctrl+Q, or a termination signal from the session.
void on_shutdown(GtkApplication*, gpointer data) { static_cast<App*>(data)->state->quit(); }

gboolean on_quit_signal(gpointer app) {
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void run_application(int argc, char** argv, const intake::Deployment& deployment) {
  answer_command_line(argc, argv, deployment);
  // WebKit runs its web processes without their sandbox when this is set:
  // whoever can set the window's environment (a desktop entry or a wrapper
  // of their own) would run the agency's remote page, with the seven
  // commands, so. In every build, so that the tested window is the shipped one.
  g_unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  // A sandbox the system refuses is a failed start with its reason, before
  // WebKit dies of it.
  if (auto refusal = page::sandbox_refusal(page::try_web_sandbox())) fatal(kStartFailed, *refusal);
  base::ignore_sigpipe();
  // One identity before GTK starts: the program name gives the X11 class (so
  // docks match the window to its desktop entry) and the name WebKit would
  // otherwise give its folders.
  g_set_prgname(deployment.app_id.c_str());
  g_set_application_name(std::string(intake::kProductName).c_str());
  // The environment is changed before WebKit starts threads of its own:
  // setting it is not safe while other threads read it.
  // A blank window on some GPU drivers; a user who set it keeps their value.
  base::set_for_hosted_libraries("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  adapt_to_software_gl();
  keep_heaps_trimmed();
  turn_ui_process_jit_off();
  start_network_early(deployment);
  if (deployment.automation) allow_automation(deployment);

  auto* state = new claude::Claude();
  // A developer build started with --record-runs records every run.
  claude::RunTaps tap_runs;
  if (!deployment.record_runs.empty()) tap_runs = page::record_runs(deployment.record_runs, deployment.app_version);
  auto* self = new App{state, new intake::Intake(*state, deployment, std::move(tap_runs)),
                       new intake::Deployment(deployment)};

  if (!gtk_init_check()) {
    const char* display = g_getenv("DISPLAY");
    std::string detail = "cannot open display";
    if (display) detail += std::string(": ") + display;
    fatal(kStartFailed, detail);
  }

  // No single-instance guard: a second start is a separate application with
  // its own state, window and children. Never unreferenced: the process ends
  // from inside its run.
  GtkApplication* app = gtk_application_new(deployment.app_id.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), self);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), self);
  g_signal_connect(app, "shutdown", G_CALLBACK(on_shutdown), self);
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) fatal(kStartFailed, error->message);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_quit_signal, app);

  // The arguments were answered above; GApplication gets none of its own.
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  // Run threads may still be busy; ending here keeps them from meeting
  // destroyed statics.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace kelvara_vort::gtk
