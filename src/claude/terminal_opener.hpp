// Handing a script to the desktop to run in a new terminal window.
#pragma once

#include <string>

#include "claude/result.hpp"

namespace kelvara_vort::claude {

// Succeeds once the desktop has taken the script over; the window itself is
// not followed. One source per platform, chosen by CMake. On macOS
// (terminal_opener_mac.cpp) `/usr/bin/open <script>` is waited for and must
// exit with 0 (Terminal runs ".command" files). On Linux
// (terminal_opener_linux.cpp) the Debian alternative `x-terminal-emulator -e
// <script>`, found through PATH, only has to start: a terminal lives as long
// as its window, so a background thread reaps it and the caller (the UI
// thread) never waits for it. The terminal inherits the application's
// standard output and error.
[[nodiscard]] Result<> open_in_terminal(const std::string& script_path);

}  // namespace kelvara_vort::claude
