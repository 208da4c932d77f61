// The one place that starts, signals and reaps child processes.
//
// A ChildCommand describes a process not yet started; Child is a started one.
// A Child is passive: it owns its pid and whatever pipe ends it still holds,
// and its owner decides when to read, signal or wait. Destroying a Child
// closes the pipes it still holds but neither stops nor waits for the process
// (whoever drops a running child without waiting leaves it to the process's
// exit or to a later owner of the pid). Quitting must not wait for the
// children, so every other path that starts a child waits for it; the
// process-level tests fail when a program leaves a child a zombie.
//
// Every pipe is created close-on-exec, and a child starts with nothing open
// but its three standard streams, so one child never inherits another
// child's pipe. Children start with an empty signal mask and default actions
// for SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGCHLD, in the
// application's own process group.
//
// Built on posix_spawn with two glibc extensions (closing every descriptor
// above 2, and the child's working folder): another C library needs its own
// way to do those two in process.cpp.
//
// Thread safety: a Child is used by one thread at a time; its users (the run
// registry, the sign-in slot) guard it with their own locks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace kelvara_vort::base {

enum class Stdio { Null, Pipe, Inherit };

// Puts `name=value` into this process's own environment for a library it
// hosts (WebKit reads such settings when it starts its helper processes),
// unless `name` is already set: a value the user chose wins, and false says
// so. A variable set here is none of the children's business: every child
// started here, and every program a shell hands a file or URL to
// (withheld_from_children), gets its environment without it. Called at
// start, before any thread or child starts; the list is read-only after.
bool set_for_hosted_libraries(const std::string& name, const std::string& value);
const std::vector<std::string>& withheld_from_children();

struct ChildCommand {
  std::string program;                 // path of the executable, used as argv[0] too
  std::vector<std::string> args;       // argv[1..]
  std::vector<std::pair<std::string, std::string>> env;  // set for the child only
  std::vector<std::string> env_unset;  // removed for the child only
  std::string cwd;                     // empty: the application's own
  bool search_path = false;            // look `program` up in the application's PATH
  Stdio stdin_mode = Stdio::Inherit;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;

  // Sets (or replaces) one variable of the child's environment.
  void set_env(std::string name, std::string value);
  const std::string* find_env(const std::string& name) const;
};

struct ExitStatus {
  bool exited = false;  // ended by exit(); otherwise by a signal
  int code = 0;         // exit code when exited, signal number otherwise
  bool success() const { return exited && code == 0; }
};

class Child {
 public:
  // Starts the command. A failure carries the errno (a missing program, a bad
  // working folder) and no text: each command says in its own words that
  // its child could not be started.
  [[nodiscard]] static Result<Child> spawn(const ChildCommand& command);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() = default;

  pid_t pid() const { return pid_; }
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // SIGKILL to this child's own pid, unless its exit status was already
  // collected (then the pid may belong to someone else). Errors are ignored.
  void kill();

  // Closes the standard-input pipe if still held, then waits for the child to
  // end. The first successful wait is remembered; later calls return it.
  // Fails with the errno of waitpid().
  Result<ExitStatus> wait();
  // The exit status if the child has ended, collected as wait() does;
  // nothing while it runs. Never blocks, and leaves the input pipe alone.
  Result<std::optional<ExitStatus>> try_wait();

  const std::optional<ExitStatus>& collected() const { return status_; }

  // kill(), then wait(): for a child its owner ends for good (a sign-in
  // replaced, a start undone). Quick, the signal being SIGKILL.
  void kill_and_wait();

 private:
  Child() = default;
  Result<std::optional<ExitStatus>> collect(int waitpid_options);
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  UniqueFd stdin_, stdout_, stderr_;
};

// Runs `command` with its standard output captured in full (the other streams
// as the command says) and waits for it, without a time limit. Fails when
// the child could not be started or waited for.
struct Captured {
  ExitStatus exit;
  std::string out;
};
[[nodiscard]] Result<Captured> capture_stdout(ChildCommand command);

// Runs `command` with its standard error captured (the first 64 KiB of it;
// the rest is read and dropped) and its other streams as the command says,
// and waits for it at most `limit`: a child still running then gets SIGKILL
// and is reaped, and `exit` is empty. For a short check whose child must not
// hold up its caller. Fails when the child could not be started or waited
// for.
struct CapturedWithin {
  std::optional<ExitStatus> exit;  // empty: stopped at the limit
  std::string err;
};
[[nodiscard]] Result<CapturedWithin> capture_stderr_within(ChildCommand command, std::chrono::milliseconds limit);

// Creates a pipe whose both ends are close-on-exec. Returns {read, write}.
[[nodiscard]] Result<std::pair<UniqueFd, UniqueFd>> make_pipe();

// Asks for a pipe buffer of 1 MiB (the most an unprivileged process gets by
// default) instead of 64 KiB, so that a child streaming fast writes without
// waiting for the reader and each read takes a large piece at once. Best
// effort: a refusal (a user over the kernel's pipe quota, a descriptor that is
// no pipe) leaves the pipe as it was.
void widen_pipe(int fd);

// Sets SIGPIPE to be ignored in this process, so that writing to a pipe whose
// reader is gone fails with EPIPE instead of ending the application.
void ignore_sigpipe();

// Writes all of `data`, retrying short and interrupted writes. Fails with the
// errno of the write that failed (EPIPE when the reader has gone).
Result<> write_all(int fd, const char* data, std::size_t size);

}  // namespace kelvara_vort::base
