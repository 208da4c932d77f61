// The threads on which calls that may block for long run: each call on a
// thread of its own, started at once, so that no call waits behind another
// one (a status probe whose login shell hangs forever holds only its own
// thread). Two bounds keep that from ending the process or growing without
// end:
//
// - A thread the system cannot make (the user's process limit, memory) does
//   not end the process: the call waits, in arrival order with the others
//   that found no thread, and is run and answered as usual as soon as a
//   thread is to be had. It is taken up by whichever comes first: a thread
//   of this pool that finishes its call, a later call that can start a
//   thread, or the pool's one standing retry thread, which tries again
//   after kFirstRetry, then after twice as long each time up to
//   kLongestRetry, for as long as calls wait, and otherwise sleeps. So a
//   waiting call never depends on another call coming.
// - At most `max_probes` status probes run at once (a dashboard that polls
//   while a login shell hangs would otherwise add a thread and a process per
//   poll for ever); further probes wait their turn in arrival order, each
//   taken by the thread of a probe that ends. Other calls never wait behind
//   a probe.
//
// The retry thread is made with the pool, while threads can still be had;
// when it cannot be, each call that finds no thread asks for it again.
//
// Lifetime: a front end makes one at start and never destroys it; its
// command threads are detached and may still run while the process ends.
// Destroying one (tests do) ends its retry thread, never a command thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kelvara_vort::intake {

class CommandThreads {
 public:
  using Job = std::function<void()>;
  // Starts a detached thread running `body`; false when no thread can be
  // made now. The body must not be run when it returns false.
  using Starter = std::function<bool(std::function<void()> body)>;
  // How the retry thread waits between two tries, without the pool's lock.
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  enum class Kind { Probe, Other };

  // The usual ceiling of a pool for blocking work.
  static constexpr std::size_t kMaxProbes = 512;
  static constexpr std::chrono::milliseconds kFirstRetry{50};
  static constexpr std::chrono::milliseconds kLongestRetry{1000};

  explicit CommandThreads(Starter starter = start_detached, std::size_t max_probes = kMaxProbes,
                          Sleeper sleeper = sleep_for);
  ~CommandThreads();
  CommandThreads(const CommandThreads&) = delete;
  CommandThreads& operator=(const CommandThreads&) = delete;

  // Runs `job` as soon as the bounds above allow, never on the caller's
  // thread.
  void run(Job job, Kind kind);

  // A detached thread (base::start_detached); false where it is refused.
  static bool start_detached(std::function<void()> body);
  // std::this_thread::sleep_for.
  static void sleep_for(std::chrono::milliseconds delay);

 private:
  struct Pending {
    Job job;
    Kind kind;
  };

  // The body of every command thread: the oldest job allowed to run, then
  // the next, until none is left.
  void work();
  // The body of the retry thread.
  void retry();
  // A thread for each job in ready_ that no started thread will take, as
  // far as threads can be made; the retry thread is told of those left.
  // Called with the lock held.
  void start_threads_for_ready();
  bool calls_without_thread() const { return ready_.size() > coming_; }
  void start_retry_thread();  // with the lock held

  const Starter starter_;
  const std::size_t max_probes_;
  const Sleeper sleeper_;
  std::mutex mutex_;
  std::condition_variable calls_wait_;  // for the retry thread: a call found no thread, or the end
  std::deque<Pending> ready_;           // allowed to run, not yet taken by a thread
  std::deque<Job> waiting_probes_;      // over the ceiling, in arrival order
  std::size_t probes_ = 0;              // probes running or in ready_
  std::size_t coming_ = 0;              // threads started that have not taken a job yet
  std::thread retry_thread_;            // not joinable while it could not be made
  bool ending_ = false;
};

}  // namespace kelvara_vort::intake
