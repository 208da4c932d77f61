#include "claude/claude_state.hpp"

#include "claude/commands.hpp"

namespace kelvara_vort::claude {

void RunRegistry::add(RunId id, base::Child child) {
  std::optional<base::Child> replaced;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto [it, inserted] = runs_.try_emplace(id, std::move(child));
  if (!inserted) {
    replaced.emplace(std::move(it->second));
    it->second = std::move(child);
  }
}

std::optional<base::Child> RunRegistry::remove(RunId id) {
  std::lock_guard lock(mutex_);
  auto it = runs_.find(id);
  if (it == runs_.end()) return std::nullopt;
  std::optional<base::Child> child(std::move(it->second));
  runs_.erase(it);
  return child;
}

void RunRegistry::cancel(RunId id) {
  std::lock_guard lock(mutex_);
  auto it = runs_.find(id);
  if (it != runs_.end()) it->second.kill();
}

void RunRegistry::kill_all() {
  std::lock_guard lock(mutex_);
  for (auto& [id, child] : runs_) child.kill();
}

SignInTicket SignInSlot::store(base::Child child) {
  std::lock_guard lock(mutex_);
  if (child_) child_->kill_and_wait();
  child_.emplace(std::move(child));
  pid_ = child_->pid();
  return {pid_, ++serial_};
}

void SignInSlot::stop() {
  std::lock_guard lock(mutex_);
  if (!child_) return;
  child_->kill_and_wait();
  child_.reset();
}

void SignInSlot::stop_up_to(SignInTicket latest) {
  std::lock_guard lock(mutex_);
  if (!child_ || serial_ > latest.serial) return;
  child_->kill_and_wait();
  child_.reset();
}

SignInTicket SignInSlot::latest() {
  std::lock_guard lock(mutex_);
  return {pid_, serial_};
}

bool SignInSlot::holds(SignInTicket ticket) const {
  return child_ && child_->pid() == ticket.pid && serial_ == ticket.serial;
}

void SignInSlot::collect_own(SignInTicket ticket) {
  std::lock_guard lock(mutex_);
  if (!holds(ticket)) return;
  child_->wait();
  child_.reset();
}

void SignInSlot::stop_own(SignInTicket ticket) {
  std::lock_guard lock(mutex_);
  if (!holds(ticket)) return;
  child_->kill_and_wait();
  child_.reset();
}

void SignInSlot::take_at_exit() {
  std::optional<base::Child> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(child_);
    if (taken) taken->kill();
  }
}

Claude::Claude()
    : runs_(std::make_shared<RunRegistry>()), sign_in_(std::make_shared<SignInSlot>()) {}

void Claude::quit() {
  runs_->kill_all();
  sign_in_->take_at_exit();
}

Answer claude_cancel(Claude& state, RunId id) {
  state.cancel(id);
  return Answer::null();
}

}  // namespace kelvara_vort::claude
