// What /proc says about a process: its open descriptors, threads, children
// and memory. For tests that prove a long-lived process leaks nothing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace vort_test {

// Entries of a /proc folder (not "." or ".."); 0 when it cannot be read.
std::size_t count_entries(const std::string& dir);

struct Children {
  int all = 0;
  int zombies = 0;
  bool operator==(const Children&) const = default;
};
// The processes whose parent is `parent`, zombies among them.
Children children_of(pid_t parent);

// A child that has ended and waits for its parent to collect its exit
// status, and the name the kernel gives it (cut to 15 bytes).
struct Zombie {
  pid_t pid = 0;
  std::string name;
};
// Polls until `parent` has no zombie child or the timeout, and returns the
// zombies still there. A child that has just ended is a zombie until its
// reaper gets to it; one still there after a generous timeout was forgotten.
// Returns at the first look when there is none, so it costs one pass over
// /proc.
std::vector<Zombie> wait_for_reaped_children(pid_t parent, std::chrono::milliseconds timeout);
// The first few, by pid and name.
std::string describe(const std::vector<Zombie>& zombies);

// The pids written to `path`, one a line (fakes note theirs with
// `echo $$ >> file`); none when there is no such file.
std::vector<pid_t> pids_in(const std::string& path);

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 when there
// is no such process (it has been reaped).
char process_state(pid_t pid);

// A "Vm…:" line of /proc/<pid>/status in KiB (VmRSS, VmHWM); -1 if absent.
long status_kib(pid_t pid, const std::string& field);

struct ProcessResources {
  std::size_t fds = 0;
  std::size_t threads = 0;
  Children children;
  bool operator==(const ProcessResources&) const = default;
};
ProcessResources resources_of(pid_t pid);

// Polls until `pid` has `expected` again (threads let go of their handles
// just after a run's last message), or the timeout; returns the last reading.
ProcessResources wait_for_resources(pid_t pid, const ProcessResources& expected,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

std::string describe(const ProcessResources& r);
inline std::ostream& operator<<(std::ostream& out, const ProcessResources& r) { return out << describe(r); }

}  // namespace vort_test
