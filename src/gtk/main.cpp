// kelvara-vort: one window on the agency's dashboard, whose page drives the
// Claude Code tool through the seven commands; this build's deployment.

#include "gtk/application.hpp"
#include "kelvara_vort/settings.hpp"
#include "options/developer_options.hpp"

int main(int argc, char** argv) {
  auto deployment = kelvara_vort::settings::deployment();
#ifdef VORT_DEVELOPER_TOOLS
  if (!kelvara_vort::options::take_developer_options(argc, argv, deployment)) return 2;
#endif
  kelvara_vort::gtk::run_application(argc, argv, deployment);
}
