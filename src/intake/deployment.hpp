// What one agency's build is deployed with: its site, its dashboard, its MCP
// endpoint, the install script, and the application's identity.
//
// Fixed at build time: only program entries (the window's and vort-bridge's
// main, and the test programs' mains) read the generated settings header, and
// hand one Deployment down at start to the libraries, which keep no settings
// of their own: the intake makes the access check's site and what the
// commands are handed of it, and the driver never sees it. A test build is a
// small main with another Deployment linked against the very same
// libraries. There is no run-time configuration but a developer build's
// options (options/developer_options.hpp).
#pragma once

#include <string>
#include <string_view>

namespace kelvara_vort::intake {

// The product's name, the same in every agency's build: the window's title,
// the application's name for the desktop, the first word of --version.
inline constexpr std::string_view kProductName = "Kelvara VORT";

struct Deployment {
  std::string app_id;              // "cz.kelvara.vort": names the data folders
  std::string app_version;         // reported to the page as appVersion
  std::string agency_host;         // the agency's site, without "www."
  std::string payment_domain;      // the payment provider's registrable domain
  std::string dashboard_url;       // the page the window opens
  std::string mcp_url;             // the agency's MCP endpoint for standard runs
  std::string install_script_url;  // the tool maker's install script
  std::string trusted_cert;        // demo and test builds only: a PEM file the window trusts
  bool developer_tools = false;    // developer builds only: WebKit's inspector in the window
  bool automation = false;         // developer builds only: WebDriver may drive the window
  std::string record_runs = {};    // developer builds only: the folder each run's output is recorded into
};

}  // namespace kelvara_vort::intake
