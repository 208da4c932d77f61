// The threads of long calls: the probes' ceiling, and calls that find no
// thread waiting their turn instead of ending the process, and taken up
// again by the retry thread. Jobs are held on gates the test opens one by
// one; a starter that can be told to fail stands in for a system out of
// threads, a sleeper that only notes its delays for the retry thread's
// clock.
#include "intake/command_threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/thread_start.hpp"

namespace kelvara_vort::intake {
namespace {

using namespace std::chrono_literals;
using Kind = CommandThreads::Kind;

// Jobs by name: each notes when it starts and then waits until the test
// opens its gate.
class Jobs {
 public:
  CommandThreads::Job job(std::string name) {
    return [this, name] {
      std::unique_lock lock(mutex_);
      started_.push_back(name);
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_.count(name) != 0; });
    };
  }
  void open(const std::string& name) {
    std::lock_guard lock(mutex_);
    open_[name] = true;
    changed_.notify_all();
  }
  // The names started so far, once there are `count` of them (or after a
  // generous wait).
  std::vector<std::string> started(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return started_.size() >= count; });
    return started_;
  }
  // What has started after a short settling time: for what must NOT start.
  std::vector<std::string> started_after_a_while() {
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  std::map<std::string, bool> open_;
};

// Threads that can be refused, counted while they run.
struct Starter {
  std::atomic<bool> refuse{false};
  std::atomic<int> refuse_next{0};  // refuses this many more, then starts again
  std::atomic<int> asked{0};
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  // Until `count` threads run: a thread whose gate opened may still be
  // about to look for the next call.
  bool wait_running(int count) {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      if (running == count) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  CommandThreads::Starter get() {
    return [this](std::function<void()> body) {
      ++asked;
      if (refuse) return false;
      if (refuse_next > 0) {
        --refuse_next;
        return false;
      }
      std::thread([this, body = std::move(body)] {
        const int now = ++running;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        body();
        --running;
      }).detach();
      return true;
    };
  }
};

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Everything a test's threads use outlives them: they are detached, as in
// the programs, and may still be ending while the next test starts. Kept
// reachable, never destroyed.
template <typename T, typename... Args>
T& kept(Args&&... args) {
  static auto* all = new std::vector<void*>();
  auto* made = new T(std::forward<Args>(args)...);
  all->push_back(made);
  return *made;
}

TEST(CommandThreads, ProbesOverTheCeilingWaitInArrivalOrderAndOtherCallsDoNot) {
  auto& jobs = kept<Jobs>();
  auto& starter = kept<Starter>();
  auto& threads = kept<CommandThreads>(starter.get(), std::size_t{2});
  for (const char* name : {"p1", "p2", "p3", "p4", "p5"}) threads.run(jobs.job(name), Kind::Probe);
  // Started at once on two threads, in either order.
  EXPECT_EQ(sorted(jobs.started(2)), (std::vector<std::string>{"p1", "p2"}));
  // A run or an install starts at once, beside the probes at their ceiling.
  threads.run(jobs.job("run"), Kind::Other);
  EXPECT_EQ(jobs.started(3).back(), "run");
  EXPECT_EQ(jobs.started_after_a_while().size(), 3u);
  // Each probe that ends lets the oldest waiting one in; the later one
  // ending first makes no difference.
  jobs.open("p2");
  EXPECT_EQ(jobs.started(4).back(), "p3");
  jobs.open("run");  // not a probe: lets no probe in
  EXPECT_EQ(jobs.started_after_a_while().size(), 4u);
  jobs.open("p1");
  EXPECT_EQ(jobs.started(5).back(), "p4");
  jobs.open("p3");
  EXPECT_EQ(jobs.started(6).back(), "p5");
  for (const char* name : {"p4", "p5"}) jobs.open(name);
  // A probe's thread serves the waiting ones: never more than the ceiling
  // plus the one other call.
  EXPECT_LE(starter.most.load(), 3);
}

TEST(CommandThreads, ACallWithoutAThreadWaitsForTheNextThreadThatIsFree) {
  auto& jobs = kept<Jobs>();
  auto& starter = kept<Starter>();
  auto& threads = kept<CommandThreads>(starter.get(), std::size_t{2});
  threads.run(jobs.job("a"), Kind::Other);
  threads.run(jobs.job("b"), Kind::Probe);
  EXPECT_EQ(jobs.started(2).size(), 2u);
  ASSERT_TRUE(starter.wait_running(2));
  // Out of threads: nothing is lost and nothing runs on the caller's thread.
  starter.refuse = true;
  threads.run(jobs.job("c"), Kind::Other);
  threads.run(jobs.job("d"), Kind::Probe);
  threads.run(jobs.job("e"), Kind::Other);
  EXPECT_EQ(jobs.started_after_a_while().size(), 2u);
  // Whichever thread ends first takes them, oldest first.
  jobs.open("b");
  EXPECT_EQ(jobs.started(3).back(), "c");
  jobs.open("c");
  EXPECT_EQ(jobs.started(4).back(), "d");
  jobs.open("d");
  EXPECT_EQ(jobs.started(5).back(), "e");
  // With no thread running at all, a call waits until a thread can be
  // started again (here by a later call, or by the retry thread).
  jobs.open("a");
  jobs.open("e");
  ASSERT_TRUE(starter.wait_running(0));
  threads.run(jobs.job("f"), Kind::Other);
  EXPECT_EQ(jobs.started_after_a_while().size(), 5u);
  starter.refuse = false;
  threads.run(jobs.job("g"), Kind::Other);
  auto all = jobs.started(7);
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(sorted({all.begin() + 5, all.end()}), (std::vector<std::string>{"f", "g"}));
  jobs.open("f");
  jobs.open("g");
}

// How long the retry thread waited each time, in order; it waits for
// nothing, so that a test runs at once.
class Sleeps {
 public:
  CommandThreads::Sleeper get() {
    return [this](std::chrono::milliseconds delay) {
      std::lock_guard lock(mutex_);
      delays_.push_back(delay.count());
    };
  }
  std::vector<long> delays() {
    std::lock_guard lock(mutex_);
    return delays_;
  }

 private:
  std::mutex mutex_;
  std::vector<long> delays_;
};

TEST(CommandThreads, ACallThatFoundNoThreadIsRetriedWithoutAnotherCall) {
  auto& jobs = kept<Jobs>();
  auto& starter = kept<Starter>();
  auto& sleeps = kept<Sleeps>();
  auto& threads = kept<CommandThreads>(starter.get(), std::size_t{2}, sleeps.get());
  // Refused when it comes and six times more: each try waits twice as long
  // as the one before, at most a second.
  starter.refuse_next = 7;
  threads.run(jobs.job("a"), Kind::Other);
  EXPECT_EQ(jobs.started(1), std::vector<std::string>{"a"});
  EXPECT_EQ(sleeps.delays(), (std::vector<long>{50, 100, 200, 400, 800, 1000, 1000}));
  EXPECT_EQ(starter.asked.load(), 8);
  // Nothing waits: the retry thread sleeps until a call finds no thread.
  jobs.open("a");
  EXPECT_EQ(jobs.started_after_a_while().size(), 1u);
  EXPECT_EQ(sleeps.delays().size(), 7u);
  EXPECT_EQ(starter.asked.load(), 8);
  // The next shortage starts from the shortest wait again, and a probe
  // waits just the same.
  starter.refuse_next = 2;
  threads.run(jobs.job("b"), Kind::Probe);
  EXPECT_EQ(jobs.started(2).back(), "b");
  EXPECT_EQ(sleeps.delays(), (std::vector<long>{50, 100, 200, 400, 800, 1000, 1000, 50, 100}));
  jobs.open("b");
}

// Made while threads can still be had; when not even the retry thread can
// be, the first call that finds no thread asks for it again.
TEST(CommandThreads, ARetryThreadThatCouldNotBeMadeIsAskedForAgain) {
  auto& jobs = kept<Jobs>();
  auto& starter = kept<Starter>();
  auto& sleeps = kept<Sleeps>();
  base::refuse_threads_when([] { return true; });
  auto& threads = kept<CommandThreads>(starter.get(), std::size_t{2}, sleeps.get());
  base::refuse_threads_when(nullptr);
  starter.refuse_next = 1;
  threads.run(jobs.job("a"), Kind::Other);
  EXPECT_EQ(jobs.started(1), std::vector<std::string>{"a"});
  EXPECT_EQ(sleeps.delays(), std::vector<long>{50});
  jobs.open("a");
}

TEST(CommandThreads, TheSystemsOwnThreadsServeAThousandCalls) {
  struct Count {
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
  };
  auto& threads = kept<CommandThreads>();
  auto& counted = kept<Count>();
  for (int i = 0; i < 1000; ++i) {
    threads.run(
        [&counted] {
          std::lock_guard lock(counted.mutex);
          ++counted.count;
          counted.done.notify_all();
        },
        i % 2 ? Kind::Probe : Kind::Other);
  }
  std::unique_lock lock(counted.mutex);
  EXPECT_TRUE(counted.done.wait_for(lock, 60s, [&] { return counted.count == 1000; }));
}

}  // namespace
}  // namespace kelvara_vort::intake
