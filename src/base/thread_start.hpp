// The one way the programs make a thread of their own. The system may refuse
// one (the user's process limit, memory); std::thread then throws, and a
// throw that nobody catches ends the process through std::terminate. Here a
// refusal is a Result instead, and each caller decides what its call does
// without the thread: docs/threads.md lists every thread and what happens
// when it cannot be made.
//
// Safe to call from any thread at once.
#pragma once

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace kelvara_vort::base {

// For the tests of a program in which a process limit cannot be used (the
// window: GLib's and WebKit's own threads abort when they are refused).
// While set, each start first asks `refuse`, and true refuses it with EAGAIN
// as the system would. Null: nothing is refused.
using ThreadRefusal = bool (*)();
void refuse_threads_when(ThreadRefusal refuse);

namespace thread_start_detail {
bool refused_by_test();
}  // namespace thread_start_detail

// A joinable thread running `body`, or the errno of the refusal. A refused
// body never runs and is destroyed on the calling thread, so whatever it
// holds must be safe to let go there (start_detached_with keeps it instead).
template <class Body>
[[nodiscard]] Result<std::thread> start_thread(Body&& body) {
  if (thread_start_detail::refused_by_test()) {
    [[maybe_unused]] std::decay_t<Body> dropped(std::forward<Body>(body));
    return Failure::from_errno(EAGAIN);
  }
  try {
    return std::thread(std::forward<Body>(body));
  } catch (const std::system_error& error) {
    return Failure::from_errno(error.code().value());
  }
}

// The same, detached.
template <class Body>
[[nodiscard]] Result<> start_detached(Body&& body) {
  auto thread = start_thread(std::forward<Body>(body));
  if (!thread) return thread.failure();
  thread->detach();
  return {};
}

// For work whose state the caller needs back when no thread comes (a
// joinable thread it holds, a child to stop): runs `work(std::move(state))`
// on a detached thread, to which `state` moves only once that thread exists.
// Refused, `state` is still the caller's, whole.
template <class State, class Work>
[[nodiscard]] Result<> start_detached_with(State& state, Work work) {
  auto handed = std::make_shared<State>(std::move(state));
  auto started = start_detached([handed, work = std::move(work)]() mutable { work(State(std::move(*handed))); });
  if (!started) state = std::move(*handed);
  return started;
}

// Holds back the threads of one call until the call has made all of them:
// a thread at work may do what the call could no longer take back when a
// later thread is refused (send a line to the page, read a pipe the call
// then cannot close). Opened, the held threads go on; closed, they end
// without their work and let go of what they hold.
class StartGate {
 public:
  void open() { settle(true); }
  void close() { settle(false); }
  // On a held thread: true once opened, false once closed.
  bool wait();

 private:
  void settle(bool open);
  std::mutex mutex_;
  std::condition_variable settled_;
  std::optional<bool> open_;
};

}  // namespace kelvara_vort::base
