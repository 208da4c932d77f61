#include "options/command_line.hpp"

namespace kelvara_vort::options {

std::string version_line(const intake::Deployment& deployment) {
  return std::string(intake::kProductName) + " " + deployment.app_version;
}

std::optional<int> answer_command_line(std::span<const char* const> arguments, const ProgramText& program,
                                       const intake::Deployment& deployment, std::ostream& out,
                                       std::ostream& err) {
  if (arguments.empty()) return std::nullopt;
  const std::string_view first = arguments[0];
  if (arguments.size() == 1 && first == "--version") {
    out << version_line(deployment) << '\n';
    return 0;
  }
  if (arguments.size() == 1 && (first == "--help" || first == "-h")) {
    out << "Usage: " << program.name << ' ' << program.usage << '\n' << program.about;
    return 0;
  }
  err << program.name << ": unknown argument '" << first << "'\n"
      << "Usage: " << program.name << ' ' << program.usage << '\n';
  return 2;
}

}  // namespace kelvara_vort::options
