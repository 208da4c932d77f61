// A user of a test's own, for the tests of what a program does when the
// system refuses it a thread or a process. The process limit (`ulimit -u`)
// counts every process and thread of a user on the whole machine, and root
// is exempt from it, so such a test runs the program as a user id that owns
// no process, leased for the test's life: a lock file per id in /tmp keeps
// two tests (of this suite, or of another clone on the machine) from
// picking the same one. Root only: only root can become another user.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "base/unique_fd.hpp"

namespace vort_test {

// The ids this suite's process-limit tests lease from.
inline constexpr uid_t kFirstTestUid = 47'100;
inline constexpr uid_t kLastTestUid = 47'199;

// The threads and processes of one user, as the process limit counts them.
std::size_t tasks_of_user(uid_t uid);

class LimitedUser {
 public:
  // The first id in [first, last] that owns no process and that no other
  // test holds; nothing when none is free or this is not root.
  static std::optional<LimitedUser> lease(uid_t first = kFirstTestUid, uid_t last = kLastTestUid);

  uid_t uid() const { return uid_; }
  std::size_t tasks() const { return tasks_of_user(uid_); }

  // Gives `dir` and everything in it to this user, so that a program run as
  // it can write there.
  void own(const std::string& dir) const;
  // Writes an executable script to `path` that runs `program` as this user
  // under `ulimit -u limit`, and returns the path.
  std::string launcher(const std::string& path, const std::string& program, std::size_t limit) const;
  // `program` with `args` as this user, without a limit of its own: a
  // process that takes up one of the user's places.
  kelvara_vort::base::ChildCommand command(const std::string& program, std::vector<std::string> args) const;

 private:
  LimitedUser(uid_t uid, kelvara_vort::base::UniqueFd lock) : uid_(uid), lock_(std::move(lock)) {}
  uid_t uid_;
  kelvara_vort::base::UniqueFd lock_;  // held, locked, for the lease's life
};

}  // namespace vort_test
