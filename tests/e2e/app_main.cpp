// kelvara-vort for the window tests: the agency is the suite's loopback HTTPS
// server, which also stands in for the payment provider under its IP address,
// with a certificate of its own that this program trusts.

#include "gtk/application.hpp"
#include "kelvara_vort/settings.hpp"
#include "widget_dump.hpp"

int main(int argc, char** argv) {
  auto deployment = kelvara_vort::settings::deployment();
  deployment.agency_host = "localhost";
  deployment.payment_domain = "127.0.0.1";
  deployment.dashboard_url = VORT_E2E_ORIGIN "/dashboard";
  deployment.mcp_url = VORT_E2E_ORIGIN "/api/mcp";
  deployment.install_script_url = VORT_E2E_ORIGIN "/install.sh";
  deployment.trusted_cert = VORT_E2E_CERT;
  vort_e2e::install_widget_dump();
  kelvara_vort::gtk::run_application(argc, argv, deployment);
}
