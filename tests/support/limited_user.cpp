/*
 * Leases an unused user id to a test and builds the ways to run programs under it. lease() picks
 * the id and keeps its lock file locked through the returned object; launcher() and command() then
 * switch to that id with setpriv, the first with a process limit and the second without.
 */
#include "support/limited_user.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "support/proc_info.hpp"
#include "support/temp_dir.hpp"

namespace vort_test {

namespace base = kelvara_vort::base;

namespace {
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// The group gets the same number as the user, and root's supplementary groups are dropped.
std::vector<std::string> setpriv_args(uid_t uid) {
  const std::string id = std::to_string(uid);
  return {"--reuid=" + id, "--regid=" + id, "--clear-groups"};
}
}  // namespace

std::size_t tasks_of_user(uid_t uid) {
  std::size_t tasks = 0;
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    struct stat info {};
    // A process that ended since the listing fails stat() and is skipped.
    if (::stat(process.path().c_str(), &info) != 0 || info.st_uid != uid) continue;
    // Counts threads, not processes: one process with three threads adds 3. Entries of /proc
    // without a task folder add 0.
    tasks += count_entries(process.path().string() + "/task");
  }
  return tasks;
}

std::optional<LimitedUser> LimitedUser::lease(uid_t first, uid_t last) {
  if (::geteuid() != 0) return std::nullopt;
  for (uid_t uid = first; uid <= last; ++uid) {
    const std::string path = "/tmp/vort-test-uid-" + std::to_string(uid) + ".lock";
    // Close-on-exec keeps the lock out of started programs, which could otherwise hold the lease
    // after the test has let go.
    base::UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Counted only once the lock is held, so that no other lease holder can start tasks under this
    // id in between. If the id is busy, the lock is released as it goes out of scope.
    if (tasks_of_user(uid) == 0) return LimitedUser(uid, std::move(lock));
  }
  return std::nullopt;
}

void LimitedUser::own(const std::string& dir) const {
  // lchown() changes a symbolic link itself, not the file it points to, which may lie outside the
  // folder.
  EXPECT_EQ(::lchown(dir.c_str(), uid_, uid_), 0) << dir;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    EXPECT_EQ(::lchown(entry.path().c_str(), uid_, uid_), 0) << entry.path();
  }
}

std::string LimitedUser::launcher(const std::string& path, const std::string& program, std::size_t limit) const {
  // The limit is set while still root and survives both the exec and the change of user. Status 97
  // marks a limit that could not be set.
  std::string script = "#!/bin/bash\nulimit -u " + std::to_string(limit) + " || exit 97\nexec " + kSetpriv;
  for (const auto& arg : setpriv_args(uid_)) script += " " + arg;
  write_file(path, script + " '" + program + "'\n", 0755);
  return path;
}

base::ChildCommand LimitedUser::command(const std::string& program, std::vector<std::string> args) const {
  base::ChildCommand command;
  command.program = kSetpriv;
  command.args = setpriv_args(uid_);
  command.args.push_back(program);
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.stdin_mode = command.stdout_mode = command.stderr_mode = base::Stdio::Null;
  return command;
}

}  // namespace vort_test
