// kelvara-vort for the window tests: the agency is the suite's loopback HTTPS
// server, which also stands in for the payment provider under its IP address,
// with a certificate of its own that this program trusts. Built twice: as a
// release build is, and as a developer build (VORT_DEVELOPER_TOOLS).

#include "gtk/application.hpp"
#include "kelvara_vort/settings.hpp"
#include "page/developer_options.hpp"
#include "widget_dump.hpp"

int main(int argc, char** argv) {
  auto deployment = kelvara_vort::settings::deployment();
  deployment.agency_host = "localhost";
  deployment.payment_domain = "127.0.0.1";
  deployment.dashboard_url = VORT_E2E_ORIGIN "/dashboard";
  deployment.mcp_url = VORT_E2E_ORIGIN "/api/mcp";
  deployment.install_script_url = VORT_E2E_ORIGIN "/install.sh";
  deployment.trusted_cert = VORT_E2E_CERT;
#ifdef VORT_DEVELOPER_TOOLS
  if (!kelvara_vort::page::take_developer_options(argc, argv, deployment)) return 2;
#endif
  vort_e2e::install_widget_dump();
  kelvara_vort::gtk::run_application(argc, argv, deployment);
}
