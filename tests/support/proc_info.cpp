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
// State letter and parent from /proc/<pid>/stat; false when there is none.
bool read_stat(const std::string& pid, char& state, pid_t& ppid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The command name in parentheses may hold anything, spaces included.
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return false;
  std::istringstream rest(stat.substr(close + 2));
  return static_cast<bool>(rest >> state >> ppid);
}
}  // namespace

Children children_of(pid_t parent) {
  Children found;
  DIR* d = ::opendir("/proc");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char state = 0;
    pid_t ppid = 0;
    if (!read_stat(e->d_name, state, ppid) || ppid != parent) continue;
    ++found.all;
    found.zombies += state == 'Z';
  }
  if (d) ::closedir(d);
  return found;
}

char process_state(pid_t pid) {
  char state = 0;
  pid_t ppid = 0;
  return read_stat(std::to_string(pid), state, ppid) ? state : 0;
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
