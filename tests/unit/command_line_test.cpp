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

}  // namespace
}  // namespace kelvara_vort::options
