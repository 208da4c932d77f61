#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/files.hpp"

extern char** environ;

namespace kelvara_vort::base {

namespace {
std::vector<std::string>& withheld() {
  static std::vector<std::string> names;
  return names;
}
}  // namespace

bool set_for_hosted_libraries(const std::string& name, const std::string& value) {
  if (::getenv(name.c_str())) return false;
  ::setenv(name.c_str(), value.c_str(), 1);
  withheld().push_back(name);
  return true;
}

const std::vector<std::string>& withheld_from_children() { return withheld(); }

void ChildCommand::set_env(std::string name, std::string value) {
  for (auto& [n, v] : env) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  env.emplace_back(std::move(name), std::move(value));
}

const std::string* ChildCommand::find_env(const std::string& name) const {
  for (const auto& [n, v] : env) {
    if (n == name) return &v;
  }
  return nullptr;
}

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  // pipe2: Linux and the BSDs (POSIX only since 2024); macOS has none.
  int fds[2];
  if (::pipe2(fds, kOpenFlags) != 0) return Failure::from_errno(errno);
  return std::make_pair(UniqueFd(fds[0]), UniqueFd(fds[1]));
}

void widen_pipe(int fd) {
#ifdef F_SETPIPE_SZ  // Linux; elsewhere pipes keep the system's size
  constexpr int kWide = 1 << 20;
  (void)::fcntl(fd, F_SETPIPE_SZ, kWide);
#else
  (void)fd;
#endif
}

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

Result<> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure::from_errno(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

// A spawn object that every early return releases: `status` is what its
// init returned, and only one that was made is destroyed.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
struct SpawnObject {
  T value;
  int status;
  SpawnObject() : status(Init(&value)) {}
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  ~SpawnObject() {
    if (status == 0) Destroy(&value);
  }
};
using FileActions =
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttr = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// The environment block: the application's own, with the command's variables
// set or replaced.
std::vector<std::string> build_environment(const ChildCommand& command) {
  std::vector<std::string> block;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    std::string_view name = text.substr(0, eq);
    bool overridden = false;
    for (const auto& n : command.env_unset) {
      if (n == name) overridden = true;
    }
    for (const auto& n : withheld()) {
      if (n == name) overridden = true;
    }
    for (const auto& [n, v] : command.env) {
      if (n == name) {
        overridden = true;
        break;
      }
    }
    if (!overridden) block.emplace_back(text);
  }
  for (const auto& [n, v] : command.env) block.push_back(n + "=" + v);
  return block;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

Result<Child> Child::spawn(const ChildCommand& command) {
  auto fail = [](int code) -> Result<Child> { return Failure::from_errno(code); };

  FileActions actions;
  if (actions.status != 0) return fail(actions.status);
  SpawnAttr attr;
  if (attr.status != 0) return fail(attr.status);

  // Children must not inherit our blocked signals (vort-bridge blocks SIGINT
  // and SIGTERM to take them on one thread) nor our ignored SIGPIPE: a tool
  // writing into a closed pipe should end the way it would in a terminal.
  // Nor what whoever started us ignored (nohup ignores SIGHUP; under an
  // ignored SIGCHLD a child's own children leave no exit status to wait for).
  sigset_t empty_mask, defaults;
  sigemptyset(&empty_mask);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  if (int rc = posix_spawnattr_setsigmask(&attr.value, &empty_mask)) return fail(rc);
  if (int rc = posix_spawnattr_setsigdefault(&attr.value, &defaults)) return fail(rc);
  // No POSIX_SPAWN_SETPGROUP: the child stays in our process group, and we
  // only ever signal its own pid.
  if (int rc = posix_spawnattr_setflags(
          &attr.value, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))) {
    return fail(rc);
  }

  Child child;
  UniqueFd child_ends[3];
  const Stdio modes[3] = {command.stdin_mode, command.stdout_mode, command.stderr_mode};
  UniqueFd* parent_ends[3] = {&child.stdin_, &child.stdout_, &child.stderr_};
  for (int fd = 0; fd < 3; ++fd) {
    switch (modes[fd]) {
      case Stdio::Inherit:
        break;
      case Stdio::Null:
        if (int rc = posix_spawn_file_actions_addopen(&actions.value, fd, "/dev/null",
                                                      fd == 0 ? O_RDONLY : O_WRONLY, 0)) {
          return fail(rc);
        }
        break;
      case Stdio::Pipe: {
        auto pipe = make_pipe();
        if (!pipe) return pipe.failure();
        auto& [read_end, write_end] = *pipe;
        child_ends[fd] = std::move(fd == 0 ? read_end : write_end);
        *parent_ends[fd] = std::move(fd == 0 ? write_end : read_end);
        // dup2 onto 0/1/2 clears close-on-exec on the copy the child keeps;
        // the originals close at exec.
        if (int rc = posix_spawn_file_actions_adddup2(&actions.value, child_ends[fd].get(), fd)) {
          return fail(rc);
        }
        break;
      }
    }
  }
  // Close-on-exec covers our own pipes; this also keeps out descriptors that
  // a library or our own parent left inheritable. glibc 2.34 and later only:
  // macOS would set POSIX_SPAWN_CLOEXEC_DEFAULT instead.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3)) return fail(rc);
  // glibc 2.29 and later, and macOS 10.15 and later; not POSIX.
  if (!command.cwd.empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&actions.value, command.cwd.c_str())) {
      return fail(rc);
    }
  }

  std::vector<std::string> argv_strings;
  argv_strings.reserve(command.args.size() + 1);
  argv_strings.push_back(command.program);
  argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_strings = build_environment(command);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);

  pid_t pid = -1;
  // glibc reports a failed exec or chdir of the child here, as the error of
  // posix_spawn itself.
  int rc = command.search_path
               ? posix_spawnp(&pid, command.program.c_str(), &actions.value, &attr.value,
                              argv.data(), envp.data())
               : posix_spawn(&pid, command.program.c_str(), &actions.value, &attr.value,
                             argv.data(), envp.data());
  if (rc != 0) return fail(rc);
  child.pid_ = pid;
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

void Child::kill() {
  if (status_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return Failure::from_errno(ECHILD);
  // A child blocked on reading its input must see the end of it first.
  stdin_.reset();
  auto status = collect(0);
  if (!status) return status.failure();
  return **status;
}

void Child::kill_and_wait() {
  kill();
  wait();
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return Failure::from_errno(ECHILD);
  return collect(WNOHANG);
}

Result<std::optional<ExitStatus>> Child::collect(int options) {
  int raw = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &raw, options);
  } while (got < 0 && errno == EINTR);
  if (got == 0 && (options & WNOHANG)) return std::optional<ExitStatus>{};
  if (got != pid_) return Failure::from_errno(got < 0 ? errno : ECHILD);
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.exited = true;
    status.code = WEXITSTATUS(raw);
  } else {
    status.code = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  }
  status_ = status;
  return status_;
}

Result<Captured> capture_stdout(ChildCommand command) {
  command.stdout_mode = Stdio::Pipe;
  auto child = Child::spawn(command);
  if (!child) return child.failure();
  Captured result;
  UniqueFd out = child->take_stdout();
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(out.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  out.reset();
  auto exit = child->wait();
  if (!exit) return exit.failure();
  result.exit = *exit;
  return result;
}

Result<CapturedWithin> capture_stderr_within(ChildCommand command, std::chrono::milliseconds limit) {
  using namespace std::chrono;
  constexpr std::size_t kKept = 64 * 1024;
  command.stderr_mode = Stdio::Pipe;
  auto child = Child::spawn(command);
  if (!child) return child.failure();
  const auto deadline = steady_clock::now() + limit;
  auto left = [&deadline] {
    return static_cast<int>(std::max<std::int64_t>(0, duration_cast<milliseconds>(deadline - steady_clock::now()).count()));
  };
  CapturedWithin result;
  UniqueFd err = child->take_stderr();
  char buffer[4096];
  for (;;) {
    pollfd ready{err.get(), POLLIN, 0};
    int n = ::poll(&ready, 1, left());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the limit
    ssize_t got = ::read(err.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::size_t keep = std::min(static_cast<std::size_t>(got), kKept - std::min(kKept, result.err.size()));
    result.err.append(buffer, keep);
  }
  err.reset();
  // The stream has ended (or the time is up); the child may still be on its
  // way out.
  for (;;) {
    auto status = child->try_wait();
    if (!status) return status.failure();
    if (*status) {
      result.exit = **status;
      return result;
    }
    if (left() == 0) break;
    std::this_thread::sleep_for(milliseconds(1));
  }
  child->kill();
  auto killed = child->wait();
  if (!killed) return killed.failure();
  return result;
}

}  // namespace kelvara_vort::base
