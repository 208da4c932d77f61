/*
 * Keeps the process-wide refusal hook and blocks gated threads until their gate is settled.
 */
#include "base/thread_start.hpp"

#include <atomic>

namespace kelvara_vort::base {

namespace {
std::atomic<ThreadRefusal> test_refusal{nullptr};
}  // namespace

void refuse_threads_when(ThreadRefusal refuse) { test_refusal.store(refuse); }

bool thread_start_detail::refused_by_test() {
  // Loaded once, so a concurrent reset to null cannot fall between check and call.
  const ThreadRefusal refuse = test_refusal.load(std::memory_order_relaxed);
  return refuse && refuse();
}

bool StartGate::wait() {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wakeups and a gate settled before this wait.
  settled_.wait(lock, [this] { return open_.has_value(); });
  return *open_;
}

void StartGate::settle(bool open) {
  {
    std::lock_guard lock(mutex_);
    open_ = open;
  }
  settled_.notify_all();
}

}  // namespace kelvara_vort::base
