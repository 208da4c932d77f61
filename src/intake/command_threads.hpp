// The threads on which calls that may block for long run: each call on a
// thread of its own, started at once, so that no call waits behind another
// one (a status probe whose login shell hangs forever holds only its own
// thread). Two bounds keep that from ending the process or growing without
// end:
//
// - A thread the system cannot make (the user's process limit, memory) does
//   not end the process: the call waits, in arrival order with the others
//   that found no thread, until a thread of this pool finishes its call and
//   takes it, or until a later call can start a thread. It is then run and
//   answered as usual.
// - At most `max_probes` status probes run at once (a dashboard that polls
//   while a login shell hangs would otherwise add a thread and a process per
//   poll for ever); further probes wait their turn in arrival order, each
//   taken by the thread of a probe that ends. Other calls never wait behind
//   a probe.
//
// Lifetime: made once at start and never destroyed; its threads are
// detached and may still run while the process ends.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kelvara_vort::intake {

class CommandThreads {
 public:
  using Job = std::function<void()>;
  // Starts a detached thread running `body`; false when no thread can be
  // made now. The body must not be run when it returns false.
  using Starter = std::function<bool(std::function<void()> body)>;

  enum class Kind { Probe, Other };

  // The usual ceiling of a pool for blocking work.
  static constexpr std::size_t kMaxProbes = 512;

  explicit CommandThreads(Starter starter = start_detached, std::size_t max_probes = kMaxProbes);
  CommandThreads(const CommandThreads&) = delete;
  CommandThreads& operator=(const CommandThreads&) = delete;

  // Runs `job` as soon as the bounds above allow, never on the caller's
  // thread.
  void run(Job job, Kind kind);

  // std::thread, detached; false where it would throw.
  static bool start_detached(std::function<void()> body);

 private:
  struct Pending {
    Job job;
    Kind kind;
  };

  // The body of every thread: the oldest job allowed to run, then the next,
  // until none is left.
  void work();
  // A thread for each job in ready_ that no started thread will take, as
  // far as threads can be made. Called with the lock held.
  void start_threads_for_ready();

  const Starter starter_;
  const std::size_t max_probes_;
  std::mutex mutex_;
  std::deque<Pending> ready_;  // allowed to run, not yet taken by a thread
  std::deque<Job> waiting_probes_;  // over the ceiling, in arrival order
  std::size_t probes_ = 0;          // probes running or in ready_
  std::size_t coming_ = 0;          // threads started that have not taken a job yet
};

}  // namespace kelvara_vort::intake
