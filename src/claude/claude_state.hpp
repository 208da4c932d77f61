// The application's only shared, changeable state: the runs whose output has
// not ended yet, the in-application sign-in child, and the run counter.
//
// Locking rules: each of RunRegistry and SignInSlot has its own mutex; no
// code holds both at once, and nobody waits for a child while holding the
// registry's. Runs never touch the sign-in slot and sign-in never touches runs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/process.hpp"

namespace kelvara_vort::claude {

using RunId = std::uint32_t;

// Run id → child. A child is in here from its registration until its stdout
// reader removes it; nobody collects its exit status meanwhile, so its pid
// cannot have been reused and a signal to it reaches only that run's tool.
class RunRegistry {
 public:
  // Stores the child; an entry already under that id (possible only after the
  // counter wrapped) is released without being stopped.
  void add(RunId id, base::Child child);
  // Takes the entry out, for the stdout reader at the end of a run.
  std::optional<base::Child> remove(RunId id);
  // SIGKILL to the child of `id`, if registered. The entry stays.
  void cancel(RunId id);
  // SIGKILL to every registered child; entries stay, nobody waits.
  void kill_all();

 private:
  std::mutex mutex_;
  std::map<RunId, base::Child> runs_;
};

// Names one child stored in the sign-in slot, for that child's own waiter.
// The pid alone would not do: once a stopped child has been reaped, its pid
// is free again, and a waiter that reaches the slot late (a grandchild kept
// the output open) could find a later sign-in child under the same pid.
struct SignInTicket {
  pid_t pid = -1;
  std::uint64_t serial = 0;
};

// At most one in-application sign-in child. The slot's lock is held while an
// older child is killed and waited for; that is quick, the signal is SIGKILL.
class SignInSlot {
 public:
  // Puts `child` in; a child already there is killed, waited for and released.
  SignInTicket store(base::Child child);
  // Takes the child out, kills it, waits for it and releases it.
  void stop();
  // The same, only when the child was stored no later than the one `latest`
  // names: for a call that stops sign-ins but may run after a newer one has
  // started, which is not its to stop.
  void stop_up_to(SignInTicket latest);
  // The ticket of the child stored last, whether or not it is still in the
  // slot (serial 0: none yet).
  SignInTicket latest();
  // For the sign-in waiter: takes the child out and waits for it only when
  // it is the one `ticket` names; a newer child put in by a later sign-in
  // stays.
  void collect_own(SignInTicket ticket);
  // For a sign-in whose threads could not be made: takes its own child out,
  // kills it and waits for it, as collect_own() would collect it.
  void stop_own(SignInTicket ticket);
  // For quitting: takes the child out, kills it and releases it, no waiting.
  void take_at_exit();

 private:
  bool holds(SignInTicket ticket) const;  // with the lock held

  std::mutex mutex_;
  std::optional<base::Child> child_;
  std::uint64_t serial_ = 0;  // of the child stored last; grows with each store
  pid_t pid_ = -1;            // of the child stored last
};

// Lifetime: a front end makes one Claude at start and never destroys it. Run,
// sign-in and command threads keep references to it (and to its registry and
// slot) and may still be running while the process ends.
class Claude {
 public:
  Claude();

  const std::shared_ptr<RunRegistry>& runs() const { return runs_; }
  const std::shared_ptr<SignInSlot>& sign_in() const { return sign_in_; }

  // The next run id: 1 for the first run of the process; wraps to 0 after
  // 4294967295. One atomic add, so concurrent runs get distinct ids.
  RunId next_run_id() { return run_counter_.fetch_add(1, std::memory_order_relaxed) + 1; }

  // claude_cancel: kills the run's child if it is registered; always fine.
  void cancel(RunId id) { runs_->cancel(id); }

  // What every front end does when the application quits: kill every
  // registered run's child, then take and kill the sign-in child. Waits for
  // nothing; the process is about to end.
  void quit();

 private:
  std::shared_ptr<RunRegistry> runs_;
  std::shared_ptr<SignInSlot> sign_in_;
  std::atomic<RunId> run_counter_{0};
};

}  // namespace kelvara_vort::claude
