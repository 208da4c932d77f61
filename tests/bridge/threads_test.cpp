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

}  // namespace
}  // namespace vort_test
