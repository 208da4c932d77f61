// When the system refuses vort-bridge a thread or a process. The bridge runs
// as a user of its own under a process limit (`ulimit -u`) set at the very
// place where a call needs its next thread or process: a bridge at rest is
// counted first (the threads a build keeps for itself differ, the
// sanitizers' included), and the limit leaves room for that many and a few
// more; where the limit must be reached later, processes of the same user
// take up the places left. Whatever is refused, every call is answered
// once, the bridge never ends on its own account, and it leaves no child
// behind, running or a zombie.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bridge_process.hpp"
#include "support/fake_claude.hpp"
#include "support/limited_user.hpp"
#include "support/proc_info.hpp"
#include "support/temp_dir.hpp"

namespace vort_test {
namespace {

namespace base = kelvara_vort::base;

constexpr const char* kRunFailed = "Claude se nepodařilo spustit.";
constexpr const char* kSignInFailed = "Přihlášení ke Claude se nepodařilo spustit.";
constexpr const char* kInstallFailed = "Instalaci Claude se nepodařilo spustit.";
constexpr const char* kDone = "__vort_login_done__";
constexpr const char* kToken = "vort-token_0123456789.abc";

// A tool that starts no process of its own (each would need a place under
// the limit): shell builtins only. It notes its pid in $TOOL_PIDS, as a run
// reads its input to the end, and as a sign-in waits on its input.
constexpr const char* kBuiltinTool = R"SH(
echo $$ >> "$TOOL_PIDS"
if [ "$1 $2 $3" = "auth login --claudeai" ]; then
  echo "Otevři prohlížeč" >&2
  echo "pid $$"
  read -r line
  exit 0
fi
while read -r line; do :; done
echo '{"type":"result","subtype":"success"}'
)SH";

json answer_without_id(json answer) {
  if (answer.is_object()) answer.erase("id");
  return answer;
}
json rejected(const char* text) { return {{"error", text}}; }

class ProcessLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = LimitedUser::lease();
    if (!user_) GTEST_SKIP() << "needs root and a user id in " << kFirstTestUid << "-" << kLastTestUid << " that owns no process";
    // A bridge that ends early must fail the test, not end it.
    signal(SIGPIPE, SIG_IGN);
  }

  // A bridge as the test's user under `ulimit -u limit`.
  BridgeProcess& start_limited(std::size_t limit, std::vector<std::pair<std::string, std::string>> env = {}) {
    bridge_.reset();
    user_->own(dir_.path());
    const std::string launcher = user_->launcher(dir_ / "limited-bridge", bridge_path(), limit);
    env.emplace_back("FAKE_CLAUDE_LOG", "");  // the log's mkdir and env would be processes too
    bridge_ = std::make_unique<BridgeProcess>(sandbox_, std::move(env), std::vector<std::string>{}, launcher);
    // Answered on the reading thread: once it is, the bridge is up.
    EXPECT_EQ(answer_without_id(bridge_->call("claude_cancel", {{"runId", 1}})), json({{"ok", nullptr}}))
        << bridge_->stderr_text();
    return *bridge_;
  }

  // A bridge whose user may have `more` threads and processes beyond those
  // of a bridge at rest.
  BridgeProcess& start(std::size_t more, std::vector<std::pair<std::string, std::string>> env = {}) {
    if (!at_rest_) {
      start_limited(64);
      at_rest_ = user_->tasks();
      finish();
    }
    return start_limited(at_rest_ + more, std::move(env));
  }

  // Processes of the bridge's user that take up every place `limit` leaves,
  // until release().
  void fill_up_to(std::size_t limit) {
    for (std::size_t have = user_->tasks(); have < limit; ++have) {
      auto sleep = base::Child::spawn(user_->command("/bin/sleep", {"60"}));
      ASSERT_TRUE(sleep);
      fillers_.push_back(std::move(*sleep));
    }
    for (int i = 0; i < 1000 && user_->tasks() < limit; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(user_->tasks(), limit);
  }
  void release() {
    for (auto& filler : fillers_) filler.kill_and_wait();
    fillers_.clear();
  }
  void TearDown() override { release(); }

  // The bridge has no child left, and ends by itself once its input ends.
  void finish() {
    EXPECT_EQ(children_of(bridge_->pid()).all, 0) << "a child is left";
    EXPECT_EQ(answer_without_id(bridge_->call("claude_cancel", {{"runId", 1}})), json({{"ok", nullptr}}));
    bridge_->close_stdin();
    EXPECT_EQ(bridge_->wait_exit(120s), 0) << bridge_->stderr_text();
  }

  TempDir dir_;
  BridgeSandbox sandbox_{dir_ / "sandbox"};
  std::optional<LimitedUser> user_;
  std::unique_ptr<BridgeProcess> bridge_;
  std::size_t at_rest_ = 0;  // tasks of a bridge that has answered one call on its reading thread
  std::vector<base::Child> fillers_;
};

// A run needs its command thread, its tool, the tool's stderr collector,
// its writer and its stdout reader, in this order. Refused any of them, the
// tool that was started is killed and reaped and the run is refused as a
// tool that could not start; given all, it runs to its one exit message.
TEST_F(ProcessLimit, ARunThatCannotHaveItsThreadsIsUndone) {
  write_fake_claude(sandbox_.claude_path(), kBuiltinTool);
  struct Case {
    std::size_t more;
    const char* refused;  // nullptr: runs, or (its writer done early) its reader is refused
  } cases[] = {{1, "the tool"}, {2, "its stderr collector"}, {3, "its writer"}, {4, nullptr}, {6, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE("places for " + std::to_string(c.more) + ", refused: " + (c.refused ? c.refused : "maybe the reader"));
    const std::string pids = dir_ / ("tool-" + std::to_string(c.more));
    auto& bridge = start(c.more, {{"TOOL_PIDS", pids}});
    const json answer = bridge.call("claude_run", {{"prompt", "Ahoj"}, {"token", kToken}, {"onEvent", {{"__channel", 1}}}});
    if (c.refused || answer.contains("error")) {
      EXPECT_EQ(answer_without_id(answer), rejected(kRunFailed));
      EXPECT_TRUE(bridge.channel(1).empty());
      // Killed, perhaps before it got to its first line, and reaped.
      for (pid_t pid : pids_in(pids)) EXPECT_EQ(process_state(pid), 0) << "the tool " << pid << " is left";
    } else {
      ASSERT_TRUE(answer.contains("ok")) << answer;
      auto events = bridge.wait_run_exit(1);
      ASSERT_TRUE(events);
      EXPECT_EQ(events->back()["type"], "vort_exit");
      EXPECT_EQ(events->back()["code"], 0);
    }
    EXPECT_LE(pids_in(pids).size(), c.more == 1 ? 0u : 1u);
    if (c.more == 6) {
      EXPECT_TRUE(answer.contains("ok")) << "with room for all its threads";
    }
    finish();
  }
}

// A sign-in needs its command thread, its tool, its stderr forwarder and its
// waiter. Refused one, its own tool is killed and reaped and nothing reaches
// its channel, not even the done marker.
TEST_F(ProcessLimit, ASignInThatCannotHaveItsThreadsIsUndone) {
  write_fake_claude(sandbox_.claude_path(), kBuiltinTool);
  for (std::size_t more = 1; more <= 4; ++more) {
    SCOPED_TRACE("places for " + std::to_string(more));
    const std::string pids = dir_ / ("tool-" + std::to_string(more));
    auto& bridge = start(more, {{"TOOL_PIDS", pids}});
    const json answer = answer_without_id(bridge.call("claude_login", {{"onLine", {{"__channel", 1}}}}));
    if (more < 4) {
      EXPECT_EQ(answer, rejected(kSignInFailed));
      EXPECT_LE(pids_in(pids).size(), more == 1 ? 0u : 1u);
      for (pid_t pid : pids_in(pids)) EXPECT_EQ(process_state(pid), 0) << "the tool " << pid << " is left";
      std::this_thread::sleep_for(200ms);  // a line or marker sent late would be here by now
      EXPECT_TRUE(bridge.channel(1).empty()) << bridge.channel(1).size() << " messages";
    } else {
      EXPECT_EQ(answer, json({{"ok", nullptr}}));
      ASSERT_TRUE(bridge.wait_channel(1, [](const std::vector<json>& m) {
        return std::any_of(m.begin(), m.end(), [](const json& line) { return line.get<std::string>().starts_with("pid "); });
      }));
      EXPECT_EQ(answer_without_id(bridge.call("claude_login_cancel")), json({{"ok", nullptr}}));
      ASSERT_TRUE(bridge.wait_channel(1, [](const std::vector<json>& m) { return !m.empty() && m.back() == kDone; }));
    }
    finish();
    if (more == 4) {
      auto lines = bridge_->channel(1);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), json(kDone)), 1);
    }
  }
}

// An installation needs its command thread, its shell and the shell's two
// line forwarders. Refused one, the shell is killed and reaped, its pipes
// closed, and no line reaches the channel.
TEST_F(ProcessLimit, AnInstallationThatCannotHaveItsForwardersIsUndone) {
  for (std::size_t more = 1; more <= 3; ++more) {
    SCOPED_TRACE("places for " + std::to_string(more));
    auto& bridge = start(more);
    EXPECT_EQ(answer_without_id(bridge.call("claude_install", {{"onLine", {{"__channel", 1}}}})),
              rejected(kInstallFailed));
    EXPECT_TRUE(bridge.channel(1).empty());
    finish();
  }
}

// A terminal still running once the script should have run needs a thread
// that waits for it. Refused that, the call is answered as before, and the
// terminal, once it has ended, is reaped by the next terminal sign-in.
TEST_F(ProcessLimit, ATerminalWithoutAReaperIsReapedByTheNextTerminalSignIn) {
  write_fake_claude(sandbox_.claude_path(), kBuiltinTool);
  const std::string terminals = dir_ / "terminals";
  make_dirs(terminals);
  // The first never runs the script and lives on, as a window would; a
  // second one hands its window to the first and ends at once.
  write_file(sandbox_.bin + "/x-terminal-emulator",
             "#!/bin/sh\n[ -e \"$TERMINALS/first\" ] && exit 0\n: > \"$TERMINALS/first\"\n"
             "echo $$ > \"$TERMINALS/pid\"\nexec sleep 600\n",
             0755);
  auto& bridge = start(8, {{"TERMINALS", terminals}});
  const int first = bridge.request("claude_login_terminal");
  for (int i = 0; i < 3000 && !exists(terminals + "/pid"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(exists(terminals + "/pid"));
  const pid_t terminal = std::stoi(read_file(terminals + "/pid"));
  fill_up_to(at_rest_ + 8);
  // Still starting after 5 s: counted as started.
  EXPECT_EQ(answer_without_id(bridge.answer(first)), json({{"ok", nullptr}}));
  EXPECT_NE(process_state(terminal), 0);
  // Its window is closed; nothing waits for it yet.
  ASSERT_EQ(::kill(terminal, SIGKILL), 0);
  for (int i = 0; i < 500 && process_state(terminal) != 'Z'; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(process_state(terminal), 'Z');
  release();
  EXPECT_EQ(answer_without_id(bridge.call("claude_login_terminal")), json({{"ok", nullptr}}));
  EXPECT_EQ(process_state(terminal), 0) << "the first terminal was not reaped";
  finish();
}

// A call that found no thread is taken up as soon as threads are to be had
// again, without waiting for another call: here the user's other processes
// hold every place the limit leaves, and then end.
TEST_F(ProcessLimit, ACallThatFoundNoThreadIsAnsweredOnceThreadsAreFree) {
  // As in the landed program's reproduction: six processes of the user,
  // and no place left for a thread.
  auto& bridge = start(6);
  fill_up_to(at_rest_ + 6);
  const int status = bridge.request("claude_status");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(bridge.all_lines().size(), 1u) << "answered while no thread was to be had";
  release();
  const auto ended = std::chrono::steady_clock::now();
  const json answer = bridge.answer(status, 20s);
  EXPECT_TRUE(answer.contains("ok")) << answer;
  EXPECT_LT(std::chrono::steady_clock::now() - ended, 5s);
  finish();
}

// With no thread at all to be had, not even the one that waits for SIGTERM,
// the bridge still answers what needs none and still quits when told.
TEST_F(ProcessLimit, WithoutAnyThreadTheBridgeAnswersWhatItCanAndQuits) {
  auto& bridge = start_limited(1);
  bridge.request("claude_status");
  bridge.close_stdin();
  // The status waits for a thread, and the bridge for the status.
  EXPECT_EQ(bridge.wait_exit(1s), std::nullopt);
  ASSERT_EQ(::kill(bridge.pid(), SIGTERM), 0);
  EXPECT_EQ(bridge.wait_exit(10s), 0) << bridge.stderr_text();
  EXPECT_EQ(bridge.all_lines().size(), 1u) << "the status was answered without a thread";
}

}  // namespace
}  // namespace vort_test
