// The command line of a developer build (CMake option VORT_DEVELOPER_TOOLS),
// for the agency's web developers; WebKit's inspector is on:
//   --dashboard URL    open another dashboard (a development server)
//   --mcp URL          another MCP endpoint for standard runs
//   --automation       WebDriver (WebKitWebDriver) may drive the window
//   --record-runs DIR  each run's tool output written into DIR as a recording
// Release builds never call this: there, each of them is an unknown option
// (exit status 2), and neither the inspector nor automation exists.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "intake/deployment.hpp"

namespace kelvara_vort::options {

// The deployment pointed at `url`: https on any host, or plain http on this
// machine only (is_loopback_host: localhost, 127.x.x.x, [::1]). The URL's host becomes the
// agency host, for the access list and the navigation policy alike, and the
// MCP endpoint is the dashboard's own origin's /api/mcp: a run started from a
// development server never hands the developer's token to the production
// server. Nothing when the URL is neither.
std::optional<intake::Deployment> with_dashboard(intake::Deployment deployment, std::string_view url);

// Turns the inspector on and takes the options above (also as
// `--option=VALUE`) out of argv; the rest stays for the window toolkit.
// `--mcp` wins over the endpoint `--dashboard` implies, whatever their order.
// Fails, with the reason, when an option lacks its value or a URL is not one
// the rule of with_dashboard() accepts. Looks at no file: the folder of
// --record-runs is taken as given.
base::Result<void, std::string> apply_developer_options(int& argc, char** argv, intake::Deployment& deployment);

// The folder of --record-runs made ready: created with its parents when
// missing, and written to by this user. Returns it as an absolute path (the
// recordings are written from threads long after start-up), or the reason.
base::Result<std::filesystem::path, std::string> prepare_recordings_folder(std::string_view folder);

// What a developer build's main does first: apply_developer_options() and
// prepare_recordings_folder(), with the reason for a refusal on standard
// error. False: end with exit status 2.
bool take_developer_options(int& argc, char** argv, intake::Deployment& deployment);

}  // namespace kelvara_vort::options
