// vort-bridge whose install script comes from the suite's loopback server.

#include "bridge/bridge.hpp"
#include "kelvara_vort/settings.hpp"

int main() {
  auto deployment = kelvara_vort::settings::deployment();
  deployment.install_script_url = VORT_INSTALLTEST_SCRIPT_URL;
  kelvara_vort::bridge::run_bridge(deployment);
}
