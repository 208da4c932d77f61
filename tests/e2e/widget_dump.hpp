// For the window tests: on SIGUSR2 the test program writes what GTK shows,
// every window and popover with the widgets in it, as one JSON document to
// the file named by VORT_E2E_WIDGETS. This is how a test finds the menu and
// the About dialog, their focus and whether they are shown, without comparing
// pixels or starting an accessibility bus.
#pragma once

namespace vort_e2e {

// Installs the SIGUSR2 handler on the default main context, which the
// application's loop then runs. Does nothing without VORT_E2E_WIDGETS.
void install_widget_dump();

}  // namespace vort_e2e
