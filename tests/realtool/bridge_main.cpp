// vort-bridge whose MCP endpoint is the suite's loopback stand-in.

#include "bridge/bridge.hpp"
#include "kelvara_vort/settings.hpp"

int main() {
  auto deployment = kelvara_vort::settings::deployment();
  deployment.mcp_url = VORT_REALTOOL_MCP_URL;
  kelvara_vort::bridge::run_bridge(deployment);
}
