// The programs' own command line: `--version` and `--help` answer at once,
// before any display, window or standard input is touched, so that a
// packaging tool, a support person or a shell script can ask a program what
// it is on any machine. Nothing else is accepted: the programs have no
// run-time settings.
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

// "Kelvara VORT 1.3.0".
std::string version_line(const intake::Deployment& deployment);

// Looks at the arguments after the program name. Returns the exit status when
// the command line was answered here (0 for --version and --help, printed to
// `out`; 2 for anything else, with a usage line on `err`), nothing when the
// program should run.
std::optional<int> answer_command_line(std::span<const char* const> arguments, const ProgramText& program,
                                       const intake::Deployment& deployment, std::ostream& out,
                                       std::ostream& err);

}  // namespace kelvara_vort::options
