#include <gtest/gtest.h>
#include <unistd.h>

#include "claude/locator.hpp"
#include "support/temp_dir.hpp"

namespace kelvara_vort::claude {
namespace {

using vort_test::TempDir;
using vort_test::write_file;

TEST(ClaudeCandidates, FixedPlacesThenPathInOrderDuplicatesKept) {
  LocatorEnv env;
  env.home = "/home/a";
  env.path = "/usr/local/bin::/bin/";
  EXPECT_EQ(claude_candidates(env),
            (std::vector<std::string>{"/home/a/.local/bin/claude", "/home/a/.claude/local/claude",
                                      "/home/a/.npm-global/bin/claude", "/opt/homebrew/bin/claude",
                                      "/usr/local/bin/claude", "/usr/local/bin/claude", "claude",
                                      "/bin/claude"}));
  LocatorEnv bare;
  EXPECT_EQ(claude_candidates(bare),
            (std::vector<std::string>{"/opt/homebrew/bin/claude", "/usr/local/bin/claude"}));
}

TEST(ChildPath, ProgramFolderHomeUsualFoldersThenOurPath) {
  LocatorEnv env;
  env.home = "/Users/a";
  env.path = "/usr/bin:/bin";
  EXPECT_EQ(child_path("/Users/a/.local/bin/claude", env),
            "/Users/a/.local/bin:/Users/a/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(child_path("/bin/bash", env).value().substr(0, 5), "/bin:");

  LocatorEnv no_home;
  EXPECT_EQ(child_path("/x/claude", no_home), "/x:/opt/homebrew/bin:/usr/local/bin");

  LocatorEnv colon_home = env;
  colon_home.home = "/Users/a:b";
  EXPECT_EQ(child_path("/x/claude", colon_home), std::nullopt);
  EXPECT_EQ(child_command("/x/claude", colon_home).find_env("PATH"), nullptr);
  EXPECT_EQ(*child_command("/x/claude", env).find_env("PATH"),
            "/x:/Users/a/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
}

class LocateClaude : public ::testing::Test {
 protected:
  TempDir dir;
  LocatorEnv env() const {
    LocatorEnv e;
    e.home = dir / "home";
    e.path = dir / "p1" + ":" + dir / "p2";
    e.shell = "/bin/false";
    e.cwd = dir.path();
    return e;
  }
};

TEST_F(LocateClaude, FirstRegularFileWinsSymlinksFollowedExecuteBitIgnored) {
  EXPECT_EQ(locate_claude(env()), std::nullopt);

  vort_test::make_dirs(dir / "p2");
  write_file(dir / "p2/claude", "x", 0644);  // not executable: still found
  EXPECT_EQ(locate_claude(env()), dir / "p2/claude");

  vort_test::make_dirs(dir / "p1/claude");  // a folder is skipped
  EXPECT_EQ(locate_claude(env()), dir / "p2/claude");

  vort_test::make_dirs(dir / "home/.npm-global/bin");
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "home/.npm-global/bin/claude").c_str()), 0);
  EXPECT_EQ(locate_claude(env()), dir / "p2/claude");  // dangling link skipped

  vort_test::make_dirs(dir / "home/.claude/local");
  ASSERT_EQ(::symlink((dir / "p2/claude").c_str(), (dir / "home/.claude/local/claude").c_str()), 0);
  EXPECT_EQ(locate_claude(env()), dir / "home/.claude/local/claude");

  vort_test::make_dirs(dir / "home/.local/bin");
  write_file(dir / "home/.local/bin/claude", "x", 0755);
  EXPECT_EQ(locate_claude(env()), dir / "home/.local/bin/claude");
}

TEST_F(LocateClaude, EmptyPathEntryIsMadeAbsolute) {
  write_file(dir / "claude", "x", 0755);
  LocatorEnv e = env();
  e.path = dir / "p1" + "::" + dir / "p2";
  EXPECT_EQ(locate_claude(e), dir / "claude");
}

TEST_F(LocateClaude, LoginShellFallback) {
  write_file(dir / "tool", "x", 0755);
  vort_test::make_dirs(dir / "folder");
  struct Case {
    std::string output;
    std::optional<std::string> found;
  } cases[] = {
      {"Welcome!\nnvm loaded\n" + dir / "tool" + "\n", dir / "tool"},
      {dir / "tool" + "  \t\r\n", dir / "tool"},
      {dir / "tool", dir / "tool"},  // no line end
      {"  " + dir / "tool" + "\n", std::nullopt},  // leading blank: not a path line
      {"claude: aliased to foo\n", std::nullopt},
      {"claude\n", std::nullopt},
      {dir / "folder" + "\n" + dir / "tool" + "\n", std::nullopt},  // only the first "/" line counts
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    write_file(dir / "out", c.output);
    // The fake shell must be called as: <shell> -ilc "command -v claude".
    write_file(dir / "shell",
               "#!/bin/sh\n[ \"$1\" = -ilc ] && [ \"$2\" = 'command -v claude' ] || exit 3\ncat '" + dir / "out" +
                   "'\n",
               0755);
    LocatorEnv e = env();
    e.shell = dir / "shell";
    EXPECT_EQ(locate_claude(e), c.found);
  }
  LocatorEnv missing_shell = env();
  missing_shell.shell = dir / "no-such-shell";
  EXPECT_EQ(locate_claude(missing_shell), std::nullopt);
}

TEST(LocatorEnvTest, ShellTakenOnlyWhenValidUtf8) {
  std::string saved = std::getenv("SHELL") ? std::getenv("SHELL") : "";
  ::setenv("SHELL", "/bin/\xff", 1);
  EXPECT_EQ(LocatorEnv::from_process().shell, std::nullopt);
  ::setenv("SHELL", "/bin/dash", 1);
  EXPECT_EQ(LocatorEnv::from_process().shell, "/bin/dash");
  ::setenv("SHELL", saved.c_str(), 1);
}

}  // namespace
}  // namespace kelvara_vort::claude
