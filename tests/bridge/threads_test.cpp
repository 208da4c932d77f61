// Calls by the thousand through vort-bridge, with a tool that takes its
// time: the status probes' ceiling holds, and a system out of threads delays
// calls instead of ending the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "support/bridge_process.hpp"
#include "support/fake_claude.hpp"
#include "support/limited_user.hpp"
#include "support/proc_info.hpp"
#include "support/temp_dir.hpp"

namespace vort_test {
namespace {

// `--version` takes a while and fails, so each probe is one slow child.
std::string slow_tool(const std::string& seconds) {
  return "[ \"$1\" = --version ] && { sleep " + seconds + "; exit 1; }\nexit 1\n";
}

// The most threads `pid` had, read every few milliseconds until stopped.
class ThreadPeak {
 public:
  explicit ThreadPeak(pid_t pid)
      : sampler_([this, pid] {
          while (!stop_) {
            const std::size_t now = count_entries("/proc/" + std::to_string(pid) + "/task");
            if (now > peak_) peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~ThreadPeak() { stop(); }
  std::size_t stop() {
    stop_ = true;
    if (sampler_.joinable()) sampler_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread sampler_;
};

// Sends `count` status calls in one write; returns how many were answered
// with a status record.
int probe_all_at_once(BridgeProcess& bridge, int count) {
  std::string lines;
  for (int id = 1; id <= count; ++id) {
    lines += json({{"id", "s" + std::to_string(id)}, {"cmd", "claude_status"}}).dump();
    if (id < count) lines += "\n";
  }
  bridge.send_line(lines);
  int answered = 0;
  for (int id = 1; id <= count; ++id) {
    json answer = bridge.answer("s" + std::to_string(id), std::chrono::seconds(240));
    if (answer.is_null()) break;  // the bridge ended, or is stuck: said once
    answered += answer.contains("ok") && answer["ok"].value("installed", true) == false;
  }
  return answered;
}

class ManyCalls : public ::testing::Test {
 protected:
  TempDir dir_;
  BridgeSandbox sandbox_{dir_.path()};
};

TEST_F(ManyCalls, AtMost512StatusProbesRunAtOnce) {
  write_fake_claude(sandbox_.claude_path(), slow_tool("1"));
  BridgeProcess bridge(sandbox_, {{"FAKE_CLAUDE_LOG", ""}});
  ThreadPeak peak(bridge.pid());
  EXPECT_EQ(probe_all_at_once(bridge, 5000), 5000);
  // The bridge's own threads besides the probes: its main and signal
  // threads, and a thread starting for a probe let in just now.
  EXPECT_LE(peak.stop(), 512u + 8u);
  // Other calls never waited behind the probes, and still do not.
  EXPECT_EQ(bridge.call("claude_cancel", {{"runId", 1}})["ok"], nullptr);
  bridge.close_stdin();
  EXPECT_EQ(bridge.wait_exit(), 0);
}

// Threads run out: the user's process limit is reached while thousands of
// probes want threads and children. Root is exempt from that limit, so as
// root the bridge runs as a user of its own that has no other process.
TEST_F(ManyCalls, NoThreadToBeHadDelaysCallsAndEndsNothing) {
  write_fake_claude(sandbox_.claude_path(), slow_tool("0.2"));
  const std::string limited = dir_ / "limited-bridge";
  std::optional<LimitedUser> user;
  if (geteuid() == 0) {
    user = LimitedUser::lease();
    ASSERT_TRUE(user) << "no free user id in " << kFirstTestUid << "-" << kLastTestUid;
    user->own(dir_.path());
    user->launcher(limited, bridge_path(), 48);
  } else {
    write_file(limited,
               "#!/bin/bash\nulimit -u " + std::to_string(tasks_of_user(getuid()) + 48) + " || exit 97\nexec '" +
                   bridge_path() + "'\n",
               0755);
  }
  // A bridge that ends early must fail the test, not end it.
  signal(SIGPIPE, SIG_IGN);
  BridgeProcess bridge(sandbox_, {{"FAKE_CLAUDE_LOG", ""}}, {}, limited);
  EXPECT_EQ(probe_all_at_once(bridge, 2000), 2000);
  EXPECT_EQ(bridge.call("claude_cancel", {{"runId", 1}})["ok"], nullptr);
  bridge.close_stdin();
  EXPECT_EQ(bridge.wait_exit(std::chrono::seconds(120)), 0) << bridge.stderr_text();
}

// What a dashboard does on a computer near its process limit: status polls
// and runs at the same time, for a user whose limit 48 runs out of threads
// and processes over and over. Every call gets its one answer (a run may be
// refused as a tool that could not start), every run that got an id its one
// exit message, and the bridge ends only when its input does. Three rounds:
// the landed program aborted in two of three.
TEST_F(ManyCalls, StatusPollsAndRunsNearTheProcessLimitEndNothing) {
  auto user = LimitedUser::lease();
  if (!user) GTEST_SKIP() << "needs root and a user id in " << kFirstTestUid << "-" << kLastTestUid << " that owns no process";
  write_fake_claude(sandbox_.claude_path(),
                    "[ \"$1\" = --version ] && { sleep 0.2; exit 1; }\n"
                    "[ \"$1\" = -p ] || exit 1\n"
                    "while read -r line; do :; done\necho '{\"type\":\"result\",\"subtype\":\"success\"}'\n");
  user->own(dir_.path());
  const std::string limited = user->launcher(dir_ / "limited-bridge", bridge_path(), 48);
  signal(SIGPIPE, SIG_IGN);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    BridgeProcess bridge(sandbox_, {{"FAKE_CLAUDE_LOG", ""}}, {}, limited);
    std::string lines;
    for (int id = 1; id <= 410; ++id) {
      const json request = id % 41 == 0
          ? json{{"id", "m" + std::to_string(id)}, {"cmd", "claude_run"},
                 {"args", {{"prompt", "Ahoj"}, {"token", "vort-token_0123456789.abc"}, {"onEvent", {{"__channel", id}}}}}}
          : json{{"id", "m" + std::to_string(id)}, {"cmd", "claude_status"}};
      lines += request.dump() + (id < 410 ? "\n" : "");
    }
    bridge.send_line(lines);
    int statuses = 0, runs = 0, refused = 0;
    for (int id = 1; id <= 410; ++id) {
      const json answer = bridge.answer("m" + std::to_string(id), 240s);
      if (answer.is_null()) break;  // said once
      if (id % 41 != 0) {
        statuses += answer.contains("ok") && answer["ok"].is_object();
      } else if (answer.contains("ok")) {
        auto events = bridge.wait_run_exit(static_cast<std::uint32_t>(id));
        ASSERT_TRUE(events);
        runs += decode_event(events->back()).value("type", "") == "vort_exit";
      } else {
        refused += answer["error"] == "Claude se nepodařilo spustit.";
      }
    }
    EXPECT_EQ(statuses, 400);
    EXPECT_EQ(runs + refused, 10);
    EXPECT_EQ(bridge.call("claude_cancel", {{"runId", 1}})["ok"], nullptr);
    bridge.close_stdin();
    EXPECT_EQ(bridge.wait_exit(120s), 0) << bridge.stderr_text();
  }
}

}  // namespace
}  // namespace vort_test
