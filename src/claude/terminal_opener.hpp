// Handing a script to the desktop to run in a new terminal window.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kelvara_vort::claude {

// Succeeds once the desktop has taken the script over; the window itself is
// not followed. One source per platform, chosen by CMake; what a macOS one
// would do is in docs/macos.md. The terminal inherits the application's
// standard output and error.
//
// On Linux (terminal_opener_linux.cpp) the terminal is the Debian
// alternative `x-terminal-emulator`, found in the folders of PATH named by
// their full paths (never in the working folder) and recognised by the file
// its links lead to; a known one is started directly, as terminal_launch()
// says, an unknown one as `<the alternative found> -e <script>`; with none
// found, nothing is started and the call fails. The call waits, at most kTerminalStartLimit, for the first of:
// the script being opened (the terminal runs it: success), the terminal
// ending (success when it exits with 0, as a terminal does that hands the
// window to its instance already running; failure otherwise: it refused the
// command or found no display). A terminal still starting at the limit
// counts as started. A terminal still running afterwards lives as long as
// its window: a background thread reaps it, and the caller waits no longer
// (when no thread can be made, the next call reaps it, or the process's
// end does).
[[nodiscard]] base::Result<> open_in_terminal(const std::string& script_path);

// Linux: how a terminal is started for the script, so that its window
// stays open with the script's text after the script ends, for whatever
// reason, until the customer closes it. The script path is always one
// argument of its own, never shell text.
struct TerminalLaunch {
  std::string program;            // a path
  std::vector<std::string> args;  // argv[1..]
};
// `alternative` is the x-terminal-emulator found on PATH, `resolved` the
// file its symbolic links end at (Debian's alternatives:
// /usr/bin/x-terminal-emulator -> /etc/alternatives/x-terminal-emulator ->
// the terminal or its wrapper). A terminal is known by the name of
// `resolved`; for a Debian wrapper (NAME.wrapper, which turns xterm's options
// into the terminal's own) the terminal NAME beside it is started instead.
// Those with an option that keeps a finished command's window (xterm and its
// locale wrappers, Xfce Terminal, Konsole) get it; GNOME Console keeps such
// windows anyway; the others (GNOME Terminal, MATE Terminal, QTerminal,
// LXTerminal) run the script under kTerminalHold.
TerminalLaunch terminal_launch(const std::string& alternative, const std::string& resolved,
                               const std::string& script_path);

// The shell text that runs the script (its $1) in a terminal that cannot
// hold a finished command's window, and then holds the window itself: a
// `sleep` that prints nothing, ignores Ctrl-C and Ctrl-\ and ends with the
// window (the terminal hangs up). It is the terminal's own child, in the
// terminal's foreground process group, so closing the window asks nothing.
// Ctrl-C during the script ends the script, not the hold.
inline constexpr std::string_view kTerminalHold =
    "trap : INT QUIT; \"$1\"; trap '' INT QUIT; exec sleep infinity";

// How long open_in_terminal() waits at most for the terminal to run the
// script (the command thread of claude_login_terminal waits with it).
inline constexpr std::chrono::milliseconds kTerminalStartLimit{5000};

}  // namespace kelvara_vort::claude
