// How the Linux opener starts each terminal it knows, and the hold that keeps
// a window open in those that have no option for it, with real tiny
// processes.
#include "claude/terminal_opener.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "support/temp_dir.hpp"

namespace kelvara_vort::claude {
namespace {

using namespace std::chrono_literals;

// The customer's TMPDIR may hold anything a folder name can.
const std::string kScript = "/home/a b/it's $HOME/vort-claude-prihlaseni.command";
const std::string kAlternative = "/usr/bin/x-terminal-emulator";

std::vector<std::string> held(std::vector<std::string> options) {
  for (const char* word : {"/bin/sh", "-c"}) options.emplace_back(word);
  options.emplace_back(kTerminalHold);
  options.emplace_back("sh");
  options.push_back(kScript);
  return options;
}

TEST(TerminalLaunch, EachKnownTerminalItsOwnWayWithThePathAsOneArgument) {
  struct Case {
    std::string resolved;
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {"/usr/bin/xterm", "/usr/bin/xterm", {"-hold", "-e", kScript}},
      // xterm's locale wrappers take xterm's options.
      {"/usr/bin/uxterm", "/usr/bin/uxterm", {"-hold", "-e", kScript}},
      {"/usr/bin/lxterm", "/usr/bin/lxterm", {"-hold", "-e", kScript}},
      {"/usr/bin/koi8rxterm", "/usr/bin/koi8rxterm", {"-hold", "-e", kScript}},
      // Debian's wrappers give way to the terminal beside them.
      {"/usr/bin/xfce4-terminal.wrapper", "/usr/bin/xfce4-terminal", {"--hold", "-x", kScript}},
      {"/usr/bin/xfce4-terminal", "/usr/bin/xfce4-terminal", {"--hold", "-x", kScript}},
      {"/usr/bin/konsole", "/usr/bin/konsole", {"--hold", "-e", kScript}},
      {"/usr/bin/kgx", "/usr/bin/kgx", {"--", kScript}},
      {"/usr/bin/gnome-terminal.wrapper", "/usr/bin/gnome-terminal", held({"--"})},
      {"/opt/gnome/bin/gnome-terminal", "/opt/gnome/bin/gnome-terminal", held({"--"})},
      {"/usr/bin/mate-terminal.wrapper", "/usr/bin/mate-terminal", held({"-x"})},
      {"/usr/bin/qterminal", "/usr/bin/qterminal", held({"-e"})},
      {"/usr/bin/lxterminal", "/usr/bin/lxterminal", held({"-e"})},
      // Unknown: the alternative's own form, by the name it was found under.
      {"/usr/bin/foot", kAlternative, {"-e", kScript}},
      {"/usr/bin/terminator.wrapper", kAlternative, {"-e", kScript}},
      {kAlternative, kAlternative, {"-e", kScript}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolved);
    const TerminalLaunch launch = terminal_launch(kAlternative, c.resolved, kScript);
    EXPECT_EQ(launch.program, c.program);
    EXPECT_EQ(launch.args, c.args);
  }
}

std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::stringstream text;
  text << in.rdbuf();
  std::string line = text.str();
  for (char& c : line) c = c == '\0' ? ' ' : c;
  return line;
}

bool wait_until(const std::function<bool()>& condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The hold as a terminal runs it: the first process of its own session and
// process group, where a terminal's Ctrl-C (SIGINT to the foreground group)
// and its hang-up on closing reach it. The script ends by itself, or by
// Ctrl-C in the middle.
TEST(TerminalHold, KeepsTheWindowAfterTheScriptWhateverEndedItAndEndsWithIt) {
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "Ctrl-C during the script" : "the script ended by itself");
    vort_test::TempDir dir;
    const std::string script = dir / "it's a script";
    const std::string log = dir / "log";
    {
      std::ofstream out(script);
      out << "#!/bin/sh\necho started >> '" << log << "'\n"
          << (interrupted ? "sleep 60\n" : "") << "echo ended >> '" << log << "'\nexit 3\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    base::ChildCommand command;
    command.program = "setsid";
    command.search_path = true;
    command.args = {"/bin/sh", "-c", std::string(kTerminalHold), "sh", script};
    command.stdin_mode = base::Stdio::Null;
    auto hold = base::Child::spawn(command);
    ASSERT_TRUE(hold);
    const pid_t group = hold->pid();

    ASSERT_TRUE(wait_until([&] { return read_text(log).starts_with("started\n"); }));
    if (interrupted) {
      ASSERT_EQ(::kill(-group, SIGINT), 0);
    }
    ASSERT_TRUE(wait_until([&] { return command_line(group) == "sleep infinity "; })) << command_line(group);
    EXPECT_EQ(read_text(log), interrupted ? "started\n" : "started\nended\n");

    // Ctrl-C and Ctrl-\ in the held window do nothing; the hang-up ends it.
    ASSERT_EQ(::kill(-group, SIGINT), 0);
    ASSERT_EQ(::kill(-group, SIGQUIT), 0);
    std::this_thread::sleep_for(200ms);
    auto still = hold->try_wait();
    ASSERT_TRUE(still);
    EXPECT_FALSE(*still) << "the hold ended on Ctrl-C";
    ASSERT_EQ(::kill(-group, SIGHUP), 0);
    auto ended = hold->wait();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->exited);
    EXPECT_EQ(ended->code, SIGHUP);
  }
}

}  // namespace
}  // namespace kelvara_vort::claude
