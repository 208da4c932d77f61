// kelvara-vort: one window on the agency's dashboard, whose page drives the
// Claude Code tool through the seven commands; this build's deployment.

#include "gtk/application.hpp"
#include "kelvara_vort/settings.hpp"

int main(int argc, char** argv) {
  kelvara_vort::gtk::run_application(argc, argv, kelvara_vort::settings::deployment());
}
