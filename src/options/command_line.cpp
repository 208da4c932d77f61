/*
 * Answers from the arguments and a deployment alone whether the program should run, writing only
 * to the two streams it is given. The window's variant picks and extends its help text, then goes
 * through the same matching, so both share one set of exit statuses.
 */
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
  // Counts only when alone: `--version --help` falls through to the error, which names its first
  // argument, and gives 2.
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

std::optional<int> answer_window_command_line(std::span<const char* const> arguments,
                                              const intake::Deployment& deployment, std::ostream& out,
                                              std::ostream& err) {
  ProgramText text = deployment.developer_tools ? kDeveloperWindowText : kWindowText;
  // ProgramText holds only views, so the extended text needs this local string as its owner until
  // the call below has printed it.
  std::string about(text.about);
  if (!deployment.trusted_cert.empty()) {
    about += "This build trusts the certificate " + deployment.trusted_cert + " for " + deployment.agency_host +
             " and " + deployment.payment_domain + " (a demo or test build).\n";
    text.about = about;
  }
  return answer_command_line(arguments, text, deployment, out, err);
}

}  // namespace kelvara_vort::options
