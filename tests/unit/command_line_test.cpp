// The programs' own arguments: what is answered at once and what is refused.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "options/command_line.hpp"

namespace kelvara_vort::options {
namespace {

constexpr ProgramText kProgram{.name = "prog", .usage = "[--version | --help]", .about = "About it.\n"};

TEST(CommandLine, AnswersVersionAndHelpRefusesTheRest) {
  intake::Deployment deployment;
  deployment.app_version = "1.3.0";
  struct Case {
    std::vector<const char*> args;
    std::optional<int> status;
    std::string out, err;
  };
  const std::string usage = "Usage: prog [--version | --help]\n";
  const Case cases[] = {
      {{}, std::nullopt, "", ""},
      {{"--version"}, 0, "Kelvara VORT 1.3.0\n", ""},
      {{"--help"}, 0, usage + "About it.\n", ""},
      {{"-h"}, 0, usage + "About it.\n", ""},
      {{"-v"}, 2, "", "prog: unknown argument '-v'\n" + usage},
      {{"--version", "--version"}, 2, "", "prog: unknown argument '--version'\n" + usage},
      {{""}, 2, "", "prog: unknown argument ''\n" + usage},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(answer_command_line(c.args, kProgram, deployment, out, err), c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

// The window's help says what build it is: the developer build's names its
// options, and a build that trusts a certificate of its own says so, which
// the package build looks for to refuse a demo or test build.
TEST(CommandLine, TheWindowsHelpSaysWhatBuildItIs) {
  struct Case {
    bool developer_tools;
    const char* trusted_cert;
    const char* usage;
    bool trust_note;
  } cases[] = {
      {false, "", "Usage: kelvara-vort [--version | --help]\n", false},
      {true, "", "Usage: kelvara-vort [--dashboard URL] [--mcp URL] [--automation] [--record-runs DIR]", false},
      {false, "/etc/demo.pem", "Usage: kelvara-vort [--version | --help]\n", true},
  };
  const char* help[] = {"--help"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usage);
    intake::Deployment deployment;
    deployment.developer_tools = c.developer_tools;
    deployment.trusted_cert = c.trusted_cert;
    deployment.agency_host = "localhost";
    deployment.payment_domain = "127.0.0.1";
    std::ostringstream out, err;
    EXPECT_EQ(answer_window_command_line(help, deployment, out, err), 0);
    EXPECT_EQ(out.str().rfind(c.usage, 0), 0u) << out.str();
    const std::string note = "This build trusts the certificate /etc/demo.pem for localhost and 127.0.0.1";
    EXPECT_EQ(out.str().find(note) != std::string::npos, c.trust_note) << out.str();
  }
}

}  // namespace
}  // namespace kelvara_vort::options
