#include "intake/command_threads.hpp"

#include <algorithm>
#include <utility>

#include "base/thread_start.hpp"

namespace kelvara_vort::intake {

CommandThreads::CommandThreads(Starter starter, std::size_t max_probes, Sleeper sleeper)
    : starter_(std::move(starter)), max_probes_(max_probes), sleeper_(std::move(sleeper)) {
  std::lock_guard lock(mutex_);
  start_retry_thread();
}

CommandThreads::~CommandThreads() {
  std::thread retry_thread;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    retry_thread.swap(retry_thread_);
  }
  calls_wait_.notify_all();
  if (retry_thread.joinable()) retry_thread.join();
}

bool CommandThreads::start_detached(std::function<void()> body) {
  return static_cast<bool>(base::start_detached(std::move(body)));
}

void CommandThreads::sleep_for(std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }

void CommandThreads::start_retry_thread() {
  if (ending_ || retry_thread_.joinable()) return;
  if (auto thread = base::start_thread([this] { retry(); })) retry_thread_ = std::move(*thread);
}

void CommandThreads::run(Job job, Kind kind) {
  std::lock_guard lock(mutex_);
  if (kind == Kind::Probe) {
    if (probes_ >= max_probes_) {
      waiting_probes_.push_back(std::move(job));
      return;
    }
    ++probes_;
  }
  // The job waits in the queue, not in a thread's body: when no thread can
  // be made it is still there for the next thread that is free.
  ready_.push_back({std::move(job), kind});
  start_threads_for_ready();
}

void CommandThreads::start_threads_for_ready() {
  while (calls_without_thread() && starter_([this] { work(); })) ++coming_;
  if (!calls_without_thread()) return;
  start_retry_thread();
  calls_wait_.notify_one();
}

void CommandThreads::retry() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    calls_wait_.wait(lock, [this] { return ending_ || calls_without_thread(); });
    // Soon at first, then less often: what holds the threads (a burst of
    // calls, another program of the user) may take long to let go.
    for (auto delay = kFirstRetry; !ending_ && calls_without_thread(); delay = std::min(delay * 2, kLongestRetry)) {
      lock.unlock();
      sleeper_(delay);
      lock.lock();
      if (!ending_) start_threads_for_ready();
    }
  }
}

void CommandThreads::work() {
  std::unique_lock lock(mutex_);
  --coming_;
  while (!ready_.empty()) {
    Pending pending = std::move(ready_.front());
    ready_.pop_front();
    // Calls that found no thread when they came: a queue left by a shortage
    // fans out again as soon as threads can be made.
    start_threads_for_ready();
    lock.unlock();
    pending.job();
    // What the call held (its arguments, its channels) goes before the next
    // call is taken.
    pending.job = nullptr;
    lock.lock();
    if (pending.kind == Kind::Probe) {
      if (waiting_probes_.empty()) {
        --probes_;
      } else {
        // The probe's place, and this thread, go to the oldest waiting one.
        ready_.push_back({std::move(waiting_probes_.front()), Kind::Probe});
        waiting_probes_.pop_front();
      }
    }
  }
}

}  // namespace kelvara_vort::intake
