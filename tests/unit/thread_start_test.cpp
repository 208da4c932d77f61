// The one way to make a thread: a refusal is an answer, what a refused
// thread was given is still there to undo, and held threads end without
// their work when their group is not complete. The test's refusal stands in
// for the system's (the process-limit tests through vort-bridge use the real
// one).
#include "base/thread_start.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace {

using namespace kelvara_vort::base;

struct RefusedWhileAlive {
  RefusedWhileAlive() {
    refuse_threads_when([] { return true; });
  }
  ~RefusedWhileAlive() { refuse_threads_when(nullptr); }
};

TEST(ThreadStart, ARefusalIsAnErrnoAndTheBodyNeverRuns) {
  std::atomic<bool> ran{false};
  {
    RefusedWhileAlive refused;
    auto thread = start_thread([&ran] { ran = true; });
    ASSERT_FALSE(thread);
    EXPECT_EQ(thread.failure().error, EAGAIN);
    EXPECT_FALSE(start_detached([&ran] { ran = true; }));
  }
  auto thread = start_thread([&ran] { ran = true; });
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_TRUE(ran);
}

// What a refused thread was to own stays with its caller, whole: here a
// joinable thread, which dropping would end the process.
TEST(ThreadStart, StateForAThreadThatIsRefusedStaysWithTheCaller) {
  struct State {
    std::thread held;
    std::string text;
  };
  State state{std::thread([] {}), "whole"};
  {
    RefusedWhileAlive refused;
    EXPECT_FALSE(start_detached_with(state, [](State) {}));
  }
  EXPECT_EQ(state.text, "whole");
  ASSERT_TRUE(state.held.joinable());

  std::promise<std::string> seen;
  ASSERT_TRUE(start_detached_with(state, [&seen](State own) {
    own.held.join();
    seen.set_value(own.text);
  }));
  EXPECT_EQ(seen.get_future().get(), "whole");
  EXPECT_FALSE(state.held.joinable());
}

TEST(ThreadStart, AClosedGateEndsItsHeldThreadsWithoutTheirWork) {
  for (bool open : {true, false}) {
    auto gate = std::make_shared<StartGate>();
    std::atomic<bool> worked{false};
    auto held = start_thread([gate, &worked] {
      if (gate->wait()) worked = true;
    });
    ASSERT_TRUE(held);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(worked) << "ran before the gate was settled";
    open ? gate->open() : gate->close();
    held->join();
    EXPECT_EQ(worked, open);
  }
}

}  // namespace
