// The programs' own command line: `--version` and `--help` answer at once,
// before any display, window or standard input is touched, so that a
// packaging tool, a support person or a shell script can ask a program what
// it is on any machine. Nothing else is accepted: the programs have no
// run-time settings (a developer build's options, developer_options.hpp,
// are taken out of the arguments before these are looked at). Each
// program's help text is here, beside the rule that prints it.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "intake/deployment.hpp"

namespace kelvara_vort::options {

// What a program says about itself.
struct ProgramText {
  std::string_view name;   // the executable, for the usage line
  std::string_view usage;  // the arguments after the name, e.g. "[--version | --help]"
  std::string_view about;  // what --help prints after the usage line, ending in a newline
};

// vort-bridge's.
inline constexpr ProgramText kBridgeText{
    .name = "vort-bridge",
    .usage = "[--version | --help]",
    .about = "Kelvara VORT's commands over JSON lines: one request object per line on standard input\n"
             "({\"id\":1,\"cmd\":\"claude_status\"}), one answer or channel message per line on standard\n"
             "output. Ends when standard input ends and every call has been answered.\n"
             "  --version  print the version and exit\n"
             "  --help     print this text and exit\n",
};

// The window's.
inline constexpr ProgramText kWindowText{
    .name = "kelvara-vort",
    .usage = "[--version | --help]",
    .about = "Opens the agency's dashboard, from which Claude Code is installed, signed in to and run.\n"
             "  --version  print the version and exit\n"
             "  --help     print this text and exit\n",
};

// The window's in a developer build: its help tells the dashboard's
// developers about the options that build takes.
inline constexpr ProgramText kDeveloperWindowText{
    .name = "kelvara-vort",
    .usage = "[--dashboard URL] [--mcp URL] [--automation] [--record-runs DIR] [--version | --help]",
    .about = "Opens the agency's dashboard, from which Claude Code is installed, signed in to and run.\n"
             "Developer build: WebKit's inspector is on (Ctrl+Shift+I, \"Inspect Element\").\n"
             "  --dashboard URL    open this dashboard instead: https://, or http:// on localhost,\n"
             "                     127.x.x.x or [::1]; its host is then the agency's, and standard\n"
             "                     runs get its origin's /api/mcp as their MCP server\n"
             "  --mcp URL          the MCP server of standard runs (the same kinds of URL)\n"
             "  --automation       let WebKitWebDriver drive the window (WebDriver tests)\n"
             "  --record-runs DIR  write each run's tool output into DIR as a recording that\n"
             "                     the devkit's stand-in replays (never the token or the files)\n"
             "  --version          print the version and exit\n"
             "  --help             print this text and exit\n",
};

// "Kelvara VORT 1.3.0".
std::string version_line(const intake::Deployment& deployment);

// Looks at the arguments after the program name. Returns the exit status when
// the command line was answered here (0 for --version and --help, printed to
// `out`; 2 for anything else, with a usage line on `err`), nothing when the
// program should run.
std::optional<int> answer_command_line(std::span<const char* const> arguments, const ProgramText& program,
                                       const intake::Deployment& deployment, std::ostream& out,
                                       std::ostream& err);

// The same for the window, with kWindowText, or kDeveloperWindowText in a
// developer build. A demo or test build's help also says which certificate
// it trusts besides the system's, so that nobody takes it for a customer's
// build (the package build refuses a window whose help says so).
std::optional<int> answer_window_command_line(std::span<const char* const> arguments,
                                              const intake::Deployment& deployment, std::ostream& out,
                                              std::ostream& err);

}  // namespace kelvara_vort::options
