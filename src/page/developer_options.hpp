// The command line of a developer build (CMake option VORT_DEVELOPER_TOOLS):
// `--dashboard URL` opens another dashboard, and WebKit's inspector is on.
// Release builds never call this: there, --dashboard is an unknown option and
// the inspector does not exist.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "claude/deployment.hpp"
#include "claude/result.hpp"

namespace kelvara_vort::page {

// The deployment pointed at `url`: https on any host, or plain http on this
// machine only (is_loopback_host: localhost, 127.x.x.x, [::1]). The URL's host becomes the
// agency host, for the access list and the navigation policy alike; nothing
// else changes. Nothing when the URL is neither.
std::optional<claude::Deployment> with_dashboard(claude::Deployment deployment, std::string_view url);

// Turns the inspector on and takes `--dashboard URL` / `--dashboard=URL` out
// of argv (the rest stays for the window toolkit). Fails, with the reason,
// when the option is given without a usable URL.
claude::Result<void, std::string> apply_developer_options(int& argc, char** argv, claude::Deployment& deployment);

// What a developer build's main does first: apply_developer_options(), with
// the reason for a refusal on standard error. False: end with exit status 2.
bool take_developer_options(int& argc, char** argv, claude::Deployment& deployment);

}  // namespace kelvara_vort::page
