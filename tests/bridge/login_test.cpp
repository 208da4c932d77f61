// claude_login, claude_login_cancel and claude_login_terminal through
// vort-bridge, with a fake `claude` and a fake x-terminal-emulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/bridge_process.hpp"
#include "support/fake_claude.hpp"
#include "support/proc_info.hpp"
#include "support/temp_dir.hpp"

namespace vort_test {
namespace {

constexpr const char* kDone = "__vort_login_done__";
constexpr const char* kNotInstalled = "Claude Code v počítači není. Nejdřív ho nainstaluj.";
constexpr const char* kStartFailed = "Přihlášení ke Claude se nepodařilo spustit.";
constexpr const char* kTerminalFailed = "Terminál se nepodařilo otevřít. Otevři ho sám a napiš: claude auth login";

// A sign-in that prints a line on each stream, the one with its pid last,
// then waits on its input (which the application never writes to) until it
// is stopped.
constexpr const char* kWaitingSignIn = R"SH(
if [ "$1 $2 $3" = "auth login --claudeai" ]; then
  echo "Otevři prohlížeč" >&2
  echo "pid $$"
  read -r line
  echo "input ended"
fi
)SH";

// A sign-in that ends by itself.
constexpr const char* kQuickSignIn = R"SH(
if [ "$1 $2 $3" = "auth login --claudeai" ]; then
  printf 'Visit https://claude.ai/oauth\n\nLogin successful\r\n'
  echo 'warn 1' >&2
  echo 'warn 2' >&2
  printf 'no line end'
fi
)SH";

// Records its arguments and the script it was given, then runs the script as
// a terminal would, with nobody typing.
constexpr const char* kFakeTerminal = R"SH(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_TERMINAL_LOG/args"
/bin/sh "$2" < /dev/null > "$FAKE_TERMINAL_LOG/output" 2>&1
touch "$FAKE_TERMINAL_LOG/done"
)SH";

// A terminal without a display, as zutty and xterm behave: it complains on the
// standard output it was given and fails without running the script.
constexpr const char* kTerminalWithoutDisplay = R"SH(#!/bin/sh
echo "Error: DISPLAY not set!"
touch "$FAKE_TERMINAL_LOG/done"
exit 1
)SH";

json on_line(std::uint32_t channel) { return {{"onLine", {{"__channel", channel}}}}; }
// An answer without its id, to compare with kResolved or rejected(…).
json outcome(json answer) {
  answer.erase("id");
  return answer;
}
const json kResolved = {{"ok", nullptr}};
json rejected(const char* text) { return {{"error", text}}; }

std::vector<std::string> strings(const std::vector<json>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.is_string() ? m.get<std::string>() : m.dump());
  return out;
}

bool ends_with_done(const std::vector<json>& messages) { return !messages.empty() && messages.back() == kDone; }

// True when `wanted` appears in `lines` in this order (other lines between).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  auto next = lines.begin();
  for (const auto& w : wanted) {
    next = std::find(next, lines.end(), w);
    if (next == lines.end()) return false;
    ++next;
  }
  return true;
}

bool running(pid_t pid) {
  char state = process_state(pid);
  return state != 0 && state != 'Z';
}

class SignIn : public ::testing::Test {
 protected:
  BridgeProcess& start(std::vector<std::pair<std::string, std::string>> env = {}) {
    make_dirs(terminal_log_);
    env.emplace_back("FAKE_TERMINAL_LOG", terminal_log_);
    bridge_ = std::make_unique<BridgeProcess>(sandbox_, std::move(env));
    return *bridge_;
  }
  // The bridge's search path is the sandbox's own: without this, there is no
  // x-terminal-emulator, whatever the machine has installed.
  void install_terminal(const char* script = kFakeTerminal, int mode = 0755) {
    write_file(sandbox_.bin + "/x-terminal-emulator", script, mode);
  }
  static void write_file_in(const std::string& dir, const std::string& name, const std::string& text) {
    make_dirs(dir);
    write_file(dir + "/" + name, text, 0755);
  }

  // Starts a sign-in on `channel` and returns the pid its tool printed.
  pid_t start_waiting_sign_in(std::uint32_t channel) {
    EXPECT_EQ(outcome(bridge_->call("claude_login", on_line(channel))), kResolved);
    pid_t pid = 0;
    bridge_->wait_channel(channel, [&](const std::vector<json>& m) {
      for (const auto& s : strings(m)) {
        if (s.rfind("pid ", 0) == 0) pid = std::stoi(s.substr(4));
      }
      return pid != 0;
    });
    EXPECT_NE(pid, 0) << "sign-in on channel " << channel << " printed no pid";
    return pid;
  }
  json call(const std::string& cmd, const json& args = json::object()) {
    return outcome(bridge_->call(cmd, args));
  }
  bool wait_done(std::uint32_t channel) { return bridge_->wait_channel(channel, ends_with_done, 120s); }
  int done_count(std::uint32_t channel) {
    auto m = strings(bridge_->channel(channel));
    return static_cast<int>(std::count(m.begin(), m.end(), kDone));
  }
  // Closes the bridge's input and waits until it has ended: every channel
  // has then sent its last message.
  void finish() {
    bridge_->close_stdin();
    EXPECT_EQ(bridge_->wait_exit(120s), 0);
  }

  TempDir dir_;
  BridgeSandbox sandbox_{dir_ / "sandbox"};
  std::string terminal_log_ = dir_ / "terminal";
  std::unique_ptr<BridgeProcess> bridge_;
};

TEST_F(SignIn, LinesOfBothStreamsThenExactlyOneMarker) {
  write_fake_claude(sandbox_.claude_path(), kQuickSignIn);
  start();
  EXPECT_EQ(call("claude_login", on_line(5)), kResolved);
  ASSERT_TRUE(wait_done(5));
  finish();
  auto lines = strings(bridge_->channel(5));
  EXPECT_TRUE(in_order(lines, {"Visit https://claude.ai/oauth", "", "Login successful", "no line end"}))
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(in_order(lines, {"warn 1", "warn 2"})) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines.back(), kDone);
  EXPECT_EQ(done_count(5), 1);
  auto runs = recorded_invocations(sandbox_.log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"auth", "login", "--claudeai"}));
}

TEST_F(SignIn, RejectsWhenTheToolIsMissingOrCannotStart) {
  start();
  EXPECT_EQ(call("claude_login", on_line(1)), rejected(kNotInstalled));
  // The locator does not look at the execute bit; starting it fails.
  write_file_in(sandbox_.home + "/.local/bin", "claude", "#!/bin/sh\n");
  ::chmod(sandbox_.claude_path().c_str(), 0644);
  EXPECT_EQ(call("claude_login", on_line(2)), rejected(kStartFailed));
  finish();
  EXPECT_TRUE(bridge_->channel(1).empty());
  EXPECT_TRUE(bridge_->channel(2).empty());
}

TEST_F(SignIn, ASecondSignInStopsTheFirstAndGoesOn) {
  write_fake_claude(sandbox_.claude_path(), kWaitingSignIn);
  start();
  pid_t first = start_waiting_sign_in(1);
  pid_t second = start_waiting_sign_in(2);
  // The first was killed and reaped before the second call was answered.
  EXPECT_EQ(process_state(first), 0);
  ASSERT_TRUE(wait_done(1));
  EXPECT_TRUE(in_order(strings(bridge_->channel(1)), {"pid " + std::to_string(first), kDone}));

  // The first sign-in's waiter has finished and must have left the second
  // child in the slot: it still runs, and cancel finds it there.
  EXPECT_TRUE(running(second));
  EXPECT_EQ(done_count(2), 0);
  EXPECT_EQ(call("claude_login_cancel"), kResolved);
  EXPECT_EQ(process_state(second), 0);
  ASSERT_TRUE(wait_done(2));
  finish();
  EXPECT_EQ(done_count(1), 1);
  EXPECT_EQ(done_count(2), 1);
  for (std::uint32_t channel : {1u, 2u}) {
    auto lines = strings(bridge_->channel(channel));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "input ended"), 0) << "stopped by closing its input";
    EXPECT_TRUE(in_order(lines, {"Otevři prohlížeč", kDone}));
  }
}

TEST_F(SignIn, CancelWithAndWithoutASignIn) {
  write_fake_claude(sandbox_.claude_path(), kWaitingSignIn);
  start();
  EXPECT_EQ(call("claude_login_cancel"), kResolved);
  pid_t pid = start_waiting_sign_in(1);
  EXPECT_EQ(call("claude_login_cancel"), kResolved);
  EXPECT_EQ(process_state(pid), 0);
  ASSERT_TRUE(wait_done(1));
  EXPECT_EQ(call("claude_login_cancel"), kResolved);
  finish();
  EXPECT_EQ(done_count(1), 1);
}

std::string expected_script(const std::string& quoted_tool) {
  return "#!/bin/sh\n"
         "clear\n"
         "echo 'Přihlášení ke Claude pro Kelvara VORT'\n"
         "echo\n" +
         quoted_tool +
         " auth login --claudeai\n"
         "echo\n"
         "echo 'Hotovo. Okno zavři a vrať se do VORTu.'\n";
}

bool wait_for_file(const std::string& path) {
  for (int i = 0; i < 6000 && !exists(path); ++i) std::this_thread::sleep_for(20ms);
  return exists(path);
}

TEST_F(SignIn, TerminalStopsTheInAppSignInThenOpensAFreshScript) {
  write_fake_claude(sandbox_.claude_path(), kWaitingSignIn);
  install_terminal();
  // Someone planted a link at the script's path in the shared folder.
  const std::string script = sandbox_.tmp + "/vort-claude-prihlaseni.command";
  const std::string target = dir_ / "victim";
  write_file(target, "keep me\n");
  ASSERT_EQ(::symlink(target.c_str(), script.c_str()), 0);

  start();
  pid_t in_app = start_waiting_sign_in(1);
  EXPECT_EQ(call("claude_login_terminal"), kResolved);
  EXPECT_EQ(process_state(in_app), 0) << "the in-app sign-in still runs";
  ASSERT_TRUE(wait_done(1));

  ASSERT_TRUE(wait_for_file(terminal_log_ + "/done"));
  EXPECT_EQ(read_file(terminal_log_ + "/args"), "-e\n" + script + "\n");
  struct stat st {};
  ASSERT_EQ(::lstat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFREG | 0700);
  EXPECT_EQ(read_file(script), expected_script("'" + sandbox_.claude_path() + "'"));
  EXPECT_EQ(read_file(target), "keep me\n");

  // The terminal ran the tool's sign-in.
  std::string shown = read_file(terminal_log_ + "/output");
  EXPECT_NE(shown.find("Přihlášení ke Claude pro Kelvara VORT\n\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("input ended\n\nHotovo. Okno zavři a vrať se do VORTu.\n"), std::string::npos) << shown;
  finish();
  EXPECT_EQ(done_count(1), 1);
}

TEST_F(SignIn, TerminalQuotesAHomeWithAQuote) {
  const std::string home = dir_ / "a'b";
  write_fake_claude(home + "/.local/bin/claude", kQuickSignIn);
  install_terminal();
  start({{"HOME", home}});
  EXPECT_EQ(call("claude_login_terminal"), kResolved);
  ASSERT_TRUE(wait_for_file(terminal_log_ + "/done"));
  EXPECT_EQ(read_file(sandbox_.tmp + "/vort-claude-prihlaseni.command"),
            expected_script("'" + dir_.path() + "/a'\\''b/.local/bin/claude'"));
  // The shell ran the path unchanged.
  auto runs = recorded_invocations(sandbox_.log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"auth", "login", "--claudeai"}));
  EXPECT_NE(read_file(terminal_log_ + "/output").find("Login successful"), std::string::npos);
  finish();
}

TEST_F(SignIn, TerminalFailures) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    int terminal_mode;       // 0: no x-terminal-emulator on the search path
    bool remove_tool;        // after the in-app sign-in has started
    const char* error;
    bool stops_in_app;
  } cases[] = {
      {"no terminal program", {}, 0, false, kTerminalFailed, true},
      {"a terminal program that cannot be started", {}, 0644, false, kTerminalFailed, true},
      {"temporary folder missing", {{"TMPDIR", dir_ / "missing"}}, 0755, false, kTerminalFailed, true},
      // Without a tool nothing else happens: the running sign-in is left alone.
      {"tool gone", {}, 0755, true, kNotInstalled, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_fake_claude(sandbox_.claude_path(), kWaitingSignIn);
    ::unlink((sandbox_.bin + "/x-terminal-emulator").c_str());
    if (c.terminal_mode) install_terminal(kFakeTerminal, c.terminal_mode);
    start(c.env);
    pid_t in_app = start_waiting_sign_in(1);
    if (c.remove_tool) ::unlink(sandbox_.claude_path().c_str());
    EXPECT_EQ(call("claude_login_terminal"), rejected(c.error));
    EXPECT_EQ(running(in_app), !c.stops_in_app);
    EXPECT_EQ(call("claude_login_cancel"), kResolved);
    ASSERT_TRUE(wait_done(1));
    finish();
    EXPECT_EQ(done_count(1), 1);
  }
}

// A terminal is started only from a folder named by its full path, never
// from the working folder (vort-bridge used in a cloned repository would run
// that repository's program): whatever the search path's spelling of it,
// with no other terminal on it the sign-in is refused.
TEST_F(SignIn, NoTerminalIsStartedFromTheWorkingFolder) {
  write_fake_claude(sandbox_.claude_path(), kQuickSignIn);
  const std::string work = dir_ / "repository";
  make_dirs(work + "/bin");
  const std::string planted =
      std::string("#!/bin/sh\nfolder=$(cd \"$(dirname \"$0\")\" && pwd)\ntouch \"$FAKE_TERMINAL_LOG/ran-${folder##*/}\"\n") +
      kFakeTerminal;
  write_file(work + "/x-terminal-emulator", planted, 0755);
  write_file(work + "/bin/x-terminal-emulator", planted, 0755);
  sandbox_.cwd = work;
  const std::string bin = sandbox_.bin, programs = sandbox_.programs;
  for (const std::string& path : {bin + "::" + programs, bin + ":" + programs + ":", ":" + bin + ":" + programs,
                                  bin + ":.:" + programs, bin + ":bin:" + programs}) {
    SCOPED_TRACE(path);
    start({{"PATH", path}});
    EXPECT_EQ(call("claude_login_terminal"), rejected(kTerminalFailed));
    finish();
  }
  for (const char* folder : {"repository", "bin"}) {
    EXPECT_FALSE(exists(terminal_log_ + "/ran-" + folder)) << "the working folder's " << folder << "/x-terminal-emulator ran";
  }
  // One named by its full path is started.
  install_terminal();
  start({{"PATH", bin + "::" + programs}});
  EXPECT_EQ(call("claude_login_terminal"), kResolved);
  ASSERT_TRUE(wait_for_file(terminal_log_ + "/done"));
  finish();
}

// The script's path reaches the terminal's shell whole and as a path, also
// when TMPDIR is relative and begins with a dash: a terminal that runs the
// words after -e as xterm does (execvp) makes the kernel hand that path to
// /bin/sh as its first argument, where "-tmp/…" would be read as options.
TEST_F(SignIn, TheScriptRunsFromARelativeTemporaryFolderThatBeginsWithADash) {
  write_fake_claude(sandbox_.claude_path(), kQuickSignIn);
  install_terminal(R"SH(#!/bin/sh
[ "$1" = -e ] && shift
exec > "$FAKE_TERMINAL_LOG/output" 2>&1
exec "$@"
)SH");
  const std::string work = dir_ / "work";
  make_dirs(work + "/-tmp");
  sandbox_.cwd = work;
  start({{"TMPDIR", "-tmp"}});
  EXPECT_EQ(call("claude_login_terminal"), kResolved);
  const std::string script = work + "/-tmp/vort-claude-prihlaseni.command";
  EXPECT_TRUE(exists(script));
  bool ran = false;
  for (int i = 0; i < 3000 && !ran; ++i) {
    ran = read_file(terminal_log_ + "/output").find("Hotovo.") != std::string::npos;
    if (!ran) std::this_thread::sleep_for(20ms);
  }
  const std::string shown = read_file(terminal_log_ + "/output");
  EXPECT_TRUE(ran) << shown;
  EXPECT_NE(shown.find("Login successful"), std::string::npos) << shown;
  finish();
}

// vort-bridge's standard output carries its protocol and nothing else, even
// when a program it starts writes to the standard output it inherited (the
// harness fails the test on any line that is not JSON).
TEST_F(SignIn, ATerminalsOwnOutputNeverReachesTheProtocol) {
  write_fake_claude(sandbox_.claude_path(), kQuickSignIn);
  install_terminal(kTerminalWithoutDisplay);
  start();
  // It ended with a failure before it ran the script: no window will come.
  EXPECT_EQ(call("claude_login_terminal"), rejected(kTerminalFailed));
  ASSERT_TRUE(wait_for_file(terminal_log_ + "/done"));
  EXPECT_EQ(call("claude_login_cancel"), kResolved);
  finish();
  // It went to the bridge's standard error instead.
  for (int i = 0; i < 3000 && bridge_->stderr_text().find("DISPLAY not set") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(bridge_->stderr_text().find("Error: DISPLAY not set!\n"), std::string::npos) << bridge_->stderr_text();
  EXPECT_EQ(bridge_->all_lines().size(), 2u);
}

// What the opener can know of a terminal that it starts: that the terminal
// runs the script (it opens it), or that it ended, and how. A terminal that
// lives on with its window is not waited for once the script runs.
TEST_F(SignIn, TerminalStartIsKnownByTheScriptOpeningOrTheTerminalsEnd) {
  struct Case {
    const char* name;
    const char* terminal;
    json answer;
  } cases[] = {
      {"runs the script and lives on with its window",
       "#!/bin/sh\n/bin/sh \"$2\" </dev/null >/dev/null 2>&1\necho $$ > \"$FAKE_TERMINAL_LOG/lives\"\n"
       "touch \"$FAKE_TERMINAL_LOG/done\"\nexec sleep 600 >/dev/null 2>&1\n",
       kResolved},
      // As GNOME Console, Xfce Terminal and MATE Terminal do when one of
      // their windows is open already.
      {"hands the script to its instance already running and exits with 0",
       "#!/bin/sh\n(sleep 1; /bin/sh \"$2\"; touch \"$FAKE_TERMINAL_LOG/done\") </dev/null >/dev/null 2>&1 &\n",
       kResolved},
      // As Xfce Terminal did with a single -e argument it could not split.
      {"refuses the command",
       "#!/bin/sh\necho 'Text ended before matching quote was found' >&2\ntouch \"$FAKE_TERMINAL_LOG/done\"\n"
       "exit 1\n",
       rejected(kTerminalFailed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((terminal_log_ + "/done").c_str());
    write_fake_claude(sandbox_.claude_path(), kQuickSignIn);
    install_terminal(c.terminal);
    start();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(call("claude_login_terminal"), c.answer);
    // Well before the opener's limit of 5 s: it did not wait for the
    // terminal that lives on.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
    ASSERT_TRUE(wait_for_file(terminal_log_ + "/done"));
    finish();
    if (exists(terminal_log_ + "/lives")) {
      ::kill(std::stoi(read_file(terminal_log_ + "/lives")), SIGKILL);
      ::unlink((terminal_log_ + "/lives").c_str());
    }
  }
}

// The terminal sign-in may wait long: for the login shell the locator asks
// (without a time limit) and up to 5 s for a terminal to run the script. It
// waits on a thread of its own: the line right behind it, and every later
// one, is answered at once.
TEST_F(SignIn, ATerminalSignInThatWaitsHoldsUpNoOtherCall) {
  // Stands for the login shell or the terminal: it notes its pid and never
  // ends by itself.
  const std::string hangs = dir_ / "hangs";
  write_file(hangs, "#!/bin/sh\necho $$ >> \"$HANGS\"\nexec sleep 600\n", 0755);
  struct Case {
    const char* name;
    bool shell_hangs;  // else the terminal never runs the script
    int sign_ins;      // in a row
    json answer;       // of each, once what it waits for is over
  } cases[] = {
      {"a login shell that hangs", true, 1, rejected(kNotInstalled)},
      {"terminals that never run the script", false, 4, kResolved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pids = dir_ / (std::string("pids-") + (c.shell_hangs ? "shell" : "terminal"));
    std::vector<std::pair<std::string, std::string>> env = {{"HANGS", pids}};
    if (c.shell_hangs) {
      ::unlink(sandbox_.claude_path().c_str());  // so the locator asks the login shell
      env.emplace_back("SHELL", hangs);
    } else {
      write_fake_claude(sandbox_.claude_path(), kQuickSignIn);
      install_terminal(read_file(hangs).c_str());
    }
    start(env);
    std::string lines;
    for (int i = 1; i <= c.sign_ins; ++i) lines += json({{"id", "t" + std::to_string(i)}, {"cmd", "claude_login_terminal"}}).dump() + "\n";
    lines += json({{"id", "cancel"}, {"cmd", "claude_cancel"}, {"args", {{"runId", 1}}}}).dump();
    const auto sent = std::chrono::steady_clock::now();
    bridge_->send_line(lines);
    EXPECT_EQ(outcome(bridge_->answer("cancel")), kResolved);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 500ms);

    // What they wait for ends: the shell is killed (and finds no tool), the
    // terminals count as started after 5 s and then have their windows closed.
    for (int i = 0; i < 6000 && pids_in(pids).size() < static_cast<std::size_t>(c.shell_hangs ? 1 : c.sign_ins); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    if (c.shell_hangs) {
      for (pid_t pid : pids_in(pids)) ::kill(pid, SIGKILL);
    }
    for (int i = 1; i <= c.sign_ins; ++i) EXPECT_EQ(outcome(bridge_->answer("t" + std::to_string(i))), c.answer);
    for (pid_t pid : pids_in(pids)) ::kill(pid, SIGKILL);
    finish();
  }
}

// A terminal sign-in stops the in-window sign-in the page started before it,
// not one the page started while the terminal's was still on its way.
TEST_F(SignIn, ATerminalSignInLeavesAnInWindowSignInStartedAfterItAlone) {
  // The locator finds no tool and asks the login shell, which installs one
  // where the locator looks first and answers 3 s later.
  const std::string prepared = dir_ / "prepared-claude";
  write_fake_claude(prepared, kWaitingSignIn);
  const std::string shell = dir_ / "slow-shell";
  const std::string installed = dir_ / "installed";
  write_file(shell,
             "#!/bin/sh\ncp \"" + prepared + "\" \"" + sandbox_.claude_path() + "\"\ntouch \"" + installed +
                 "\"\nsleep 3\necho \"" + sandbox_.claude_path() + "\"\n",
             0755);
  make_dirs(sandbox_.home + "/.local/bin");
  install_terminal();
  start({{"SHELL", shell}});
  const int terminal = bridge_->request("claude_login_terminal");
  ASSERT_TRUE(wait_for_file(installed));
  pid_t in_window = start_waiting_sign_in(1);
  const auto lines = bridge_->all_lines();
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [&](const json& line) { return line.value("id", json()) == terminal; }))
      << "the in-window sign-in waited for the terminal's";
  EXPECT_EQ(outcome(bridge_->answer(terminal)), kResolved);
  EXPECT_TRUE(running(in_window)) << "the terminal sign-in stopped the newer in-window one";
  EXPECT_EQ(done_count(1), 0);
  EXPECT_EQ(call("claude_login_cancel"), kResolved);
  ASSERT_TRUE(wait_done(1));
  finish();
  EXPECT_EQ(done_count(1), 1);
}

TEST_F(SignIn, QuittingKillsTheSignInChild) {
  write_fake_claude(sandbox_.claude_path(), kWaitingSignIn);
  start();
  pid_t pid = start_waiting_sign_in(1);
  ASSERT_EQ(::kill(bridge_->pid(), SIGTERM), 0);
  EXPECT_EQ(bridge_->wait_exit(120s), 0);
  // Nobody waited for it: once killed it is gone or a zombie of whoever
  // adopted it.
  for (int i = 0; i < 6000 && running(pid); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(running(pid));
}

TEST_F(SignIn, HundredsOfSignInsAndCancelsLeaveNothingBehind) {
  write_fake_claude(sandbox_.claude_path(), kWaitingSignIn);
  // Without the invocation log the fake tool is one small shell.
  start({{"FAKE_CLAUDE_LOG", ""}});
  EXPECT_EQ(call("claude_login_cancel"), kResolved);
  const pid_t bridge_pid = bridge_->pid();
  const ProcessResources before = resources_of(bridge_pid);
  ASSERT_EQ(before.children, Children{});

  std::uint32_t channel = 100;
  std::vector<std::uint32_t> channels;
  for (int round = 0; round < 100; ++round) {
    // Every other round a second sign-in replaces the first before the cancel.
    for (int i = 0; i < 1 + round % 2; ++i) {
      ASSERT_EQ(call("claude_login", on_line(channel)), kResolved);
      channels.push_back(channel++);
    }
    ASSERT_EQ(call("claude_login_cancel"), kResolved);
  }
  for (auto c : channels) {
    ASSERT_TRUE(wait_done(c)) << "channel " << c;
  }

  // The waiters let go of their handles just after their markers.
  EXPECT_EQ(wait_for_resources(bridge_pid, before, 60s), before);
  finish();
  for (auto c : channels) EXPECT_EQ(done_count(c), 1) << "channel " << c;
}

}  // namespace
}  // namespace vort_test
