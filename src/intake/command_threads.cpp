#include "intake/command_threads.hpp"

#include <system_error>
#include <thread>
#include <utility>

namespace kelvara_vort::intake {

CommandThreads::CommandThreads(Starter starter, std::size_t max_probes)
    : starter_(std::move(starter)), max_probes_(max_probes) {}

bool CommandThreads::start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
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
  while (ready_.size() > coming_ && starter_([this] { work(); })) ++coming_;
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
