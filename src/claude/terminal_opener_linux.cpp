// Linux (and any system with the Debian alternative): x-terminal-emulator.
// inotify, Linux's own, tells when the terminal runs the script.
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/thread_start.hpp"
#include "claude/locator.hpp"
#include "claude/terminal_opener.hpp"

namespace kelvara_vort::claude {

namespace {

constexpr const char* kAlternative = "x-terminal-emulator";

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first x-terminal-emulator on PATH, as the shell would find it, but
// only in a folder named by its full path: never in the working folder (an
// empty entry, ".") or below it (a relative entry), which may be a cloned
// repository's.
std::optional<std::string> find_alternative() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  for (const auto& folder : split_search_path(path)) {
    if (!folder.starts_with('/')) continue;
    std::string candidate = base::join_path(folder, kAlternative);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string resolved_path(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// What is found on this machine, always by its full path; the
// unknown-terminal form when a wrapper's terminal is missing. Nothing
// without an alternative: nothing else is started in its place.
std::optional<TerminalLaunch> launch_here(const std::string& script_path) {
  auto alternative = find_alternative();
  if (!alternative) return std::nullopt;
  TerminalLaunch launch = terminal_launch(*alternative, resolved_path(*alternative), script_path);
  if (!is_executable_file(launch.program)) return TerminalLaunch{*alternative, {"-e", script_path}};
  return launch;
}

// An inotify descriptor that becomes readable when the script is opened,
// which the terminal's child does to run it; invalid when inotify is not
// to be had (then only the terminal's end or the limit tells).
base::UniqueFd watch_opening(const std::string& path) {
  base::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (watch && ::inotify_add_watch(watch.get(), path.c_str(), IN_OPEN) < 0) watch.reset();
  return watch;
}

// True once the terminal runs the script, ends with 0, or is still
// starting at the limit; false when it ended otherwise first.
bool wait_for_start(base::Child& terminal, int watch) {
  using Clock = std::chrono::steady_clock;
  const auto limit = Clock::now() + kTerminalStartLimit;
  while (true) {
    auto ended = terminal.try_wait();
    if (!ended) return true;  // nothing to be learnt from it any more
    if (*ended) return (*ended)->success();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
    if (left <= 0) return true;
    // The terminal's end is not a descriptor: it is looked at every 20 ms.
    pollfd opened{watch, POLLIN, 0};
    const int timeout = static_cast<int>(std::min<long long>(left, 20));
    if (watch >= 0 && ::poll(&opened, 1, timeout) > 0) return true;
    if (watch < 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
  }
}

// Terminals that outlived their start and found no reaper (no thread to be
// had). Each later opening collects those that have ended since and hands
// the others to a reaper again, so that none stays a zombie beyond the
// next call; what is left when the process ends goes with it.
struct Unreaped {
  std::mutex mutex;
  std::vector<base::Child> terminals;
};
Unreaped& unreaped() {
  static auto* left = new Unreaped();  // never destroyed: command threads may use it while the process ends
  return *left;
}

// A terminal lives as long as its window: a thread waits for it, so that
// the caller waits no longer.
void reap_in_background(base::Child terminal) {
  if (base::start_detached_with(terminal, [](base::Child own) { own.wait(); })) return;
  std::lock_guard lock(unreaped().mutex);
  unreaped().terminals.push_back(std::move(terminal));
}

void reap_terminals_left() {
  std::vector<base::Child> left;
  {
    std::lock_guard lock(unreaped().mutex);
    left.swap(unreaped().terminals);
  }
  for (base::Child& terminal : left) {
    auto ended = terminal.try_wait();
    if (ended && !*ended) reap_in_background(std::move(terminal));
  }
}

}  // namespace

TerminalLaunch terminal_launch(const std::string& alternative, const std::string& resolved,
                               const std::string& script_path) {
  std::string name = base_name(resolved);
  constexpr std::string_view kWrapper = ".wrapper";
  const bool wrapper = name.size() > kWrapper.size() && name.ends_with(kWrapper);
  if (wrapper) name.resize(name.size() - kWrapper.size());
  const std::string program = wrapper ? base::join_path(folder_of(resolved), name) : resolved;
  auto held = [&](std::vector<std::string> options) {
    for (const char* word : {"/bin/sh", "-c"}) options.emplace_back(word);
    options.emplace_back(kTerminalHold);
    options.emplace_back("sh");
    options.push_back(script_path);
    return TerminalLaunch{program, std::move(options)};
  };

  // xterm's -e takes the rest of the command line as the command and its
  // arguments, and so do Konsole's -e, Xfce Terminal's -x, MATE Terminal's
  // -x, LXTerminal's -e, GNOME's "--" and QTerminal's -e given more than one
  // word (a single one it did not run when the path held an apostrophe).
  if (name == "xterm" || name == "uxterm" || name == "lxterm" || name == "koi8rxterm") {
    return {program, {"-hold", "-e", script_path}};
  }
  if (name == "xfce4-terminal") return {program, {"--hold", "-x", script_path}};
  if (name == "konsole") return {program, {"--hold", "-e", script_path}};
  if (name == "kgx") return {program, {"--", script_path}};
  if (name == "gnome-terminal") return held({"--"});
  if (name == "mate-terminal") return held({"-x"});
  if (name == "qterminal") return held({"-e"});
  if (name == "lxterminal") return held({"-e"});
  return {alternative, {"-e", script_path}};
}

base::Result<> open_in_terminal(const std::string& script_path) {
  reap_terminals_left();
  const auto launch = launch_here(script_path);
  if (!launch) return base::Failure{};
  base::ChildCommand command;
  command.program = launch->program;
  command.args = launch->args;
  command.stdin_mode = base::Stdio::Null;
  // Watched before the terminal starts, so that its opening is not missed.
  base::UniqueFd watch = watch_opening(script_path);
  auto terminal = base::Child::spawn(command);
  if (!terminal) return terminal.failure();
  if (!wait_for_start(*terminal, watch.get())) return base::Failure{};
  if (!terminal->collected()) reap_in_background(std::move(*terminal));
  return {};
}

}  // namespace kelvara_vort::claude
