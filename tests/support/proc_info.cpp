#include "support/proc_info.hpp"

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace vort_test {

std::size_t count_entries(const std::string& dir) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

namespace {
struct Stat {
  char state = 0;
  pid_t ppid = 0;
  std::string name;
};

// What /proc/<pid>/stat says; false when there is no such process.
bool read_stat(const std::string& pid, Stat& out) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The command name in parentheses may hold anything, spaces included.
  auto open = stat.find('(');
  auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 2 > stat.size()) {
    return false;
  }
  out.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  return static_cast<bool>(rest >> out.state >> out.ppid);
}

// Calls `each(pid, stat)` for every process whose parent is `parent`.
template <class Each>
void for_each_child(pid_t parent, Each each) {
  DIR* d = ::opendir("/proc");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    Stat stat;
    if (read_stat(e->d_name, stat) && stat.ppid == parent) each(static_cast<pid_t>(std::stol(e->d_name)), stat);
  }
  if (d) ::closedir(d);
}

std::vector<Zombie> zombies_of(pid_t parent) {
  std::vector<Zombie> found;
  for_each_child(parent, [&found](pid_t pid, const Stat& stat) {
    if (stat.state == 'Z') found.push_back({pid, stat.name});
  });
  return found;
}
}  // namespace

Children children_of(pid_t parent) {
  Children found;
  for_each_child(parent, [&found](pid_t, const Stat& stat) {
    ++found.all;
    found.zombies += stat.state == 'Z';
  });
  return found;
}

std::vector<Zombie> wait_for_reaped_children(pid_t parent, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<Zombie> left = zombies_of(parent);
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = zombies_of(parent);
  }
  return left;
}

std::vector<pid_t> pids_in(const std::string& path) {
  std::vector<pid_t> pids;
  std::ifstream lines(path);
  for (long pid; lines >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

std::string describe(const std::vector<Zombie>& zombies) {
  // A path that forgets to reap forgets it every time: a few name it.
  constexpr std::size_t kNamed = 8;
  std::string text;
  for (std::size_t i = 0; i < zombies.size() && i < kNamed; ++i) {
    text += (i ? ", " : "") + std::to_string(zombies[i].pid) + " (" + zombies[i].name + ")";
  }
  if (zombies.size() > kNamed) text += ", …";
  return text;
}

char process_state(pid_t pid) {
  Stat stat;
  return read_stat(std::to_string(pid), stat) ? stat.state : 0;
}

long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

ProcessResources resources_of(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return {count_entries(proc + "/fd"), count_entries(proc + "/task"), children_of(pid)};
}

ProcessResources wait_for_resources(pid_t pid, const ProcessResources& expected, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  ProcessResources now = resources_of(pid);
  while (!(now == expected) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = resources_of(pid);
  }
  return now;
}

std::string describe(const ProcessResources& r) {
  return std::to_string(r.fds) + " descriptors, " + std::to_string(r.threads) + " threads, " +
         std::to_string(r.children.all) + " children (" + std::to_string(r.children.zombies) + " zombies)";
}

}  // namespace vort_test
