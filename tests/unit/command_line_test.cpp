// The programs' own arguments: what is answered at once and what is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "claude/app_paths.hpp"
#include "intake/command_line.hpp"

namespace kelvara_vort::intake {
namespace {

constexpr ProgramText kProgram{.name = "prog", .usage = "[--version | --help]", .about = "About it.\n"};

TEST(CommandLine, AnswersVersionAndHelpRefusesTheRest) {
  claude::Deployment deployment;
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

// The web view's data and caches and the run folder follow one rule, so
// they land beside each other.
TEST(AppFolders, FreedesktopRuleForDataAndCache) {
  struct Case {
    const char* home;
    const char* xdg_data;
    const char* xdg_cache;
    std::optional<std::string> data, cache;
  };
  const Case cases[] = {
      {"/home/jana", nullptr, nullptr, "/home/jana/.local/share/cz.kelvara.vort", "/home/jana/.cache/cz.kelvara.vort"},
      {"/home/jana", "/d", "/c", "/d/cz.kelvara.vort", "/c/cz.kelvara.vort"},
      // A relative XDG folder is to be ignored.
      {"/home/jana", "rel", "", "/home/jana/.local/share/cz.kelvara.vort", "/home/jana/.cache/cz.kelvara.vort"},
      {nullptr, "/d", nullptr, "/d/cz.kelvara.vort", std::nullopt},
      {"", nullptr, nullptr, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    for (auto [name, value] : {std::pair{"HOME", c.home}, {"XDG_DATA_HOME", c.xdg_data}, {"XDG_CACHE_HOME", c.xdg_cache}}) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
    EXPECT_EQ(claude::app_data_folder("cz.kelvara.vort"), c.data) << (c.home ? c.home : "(no HOME)");
    EXPECT_EQ(claude::app_cache_folder("cz.kelvara.vort"), c.cache) << (c.home ? c.home : "(no HOME)");
  }
}

}  // namespace
}  // namespace kelvara_vort::intake
