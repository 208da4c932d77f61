// The process layer with real, tiny children.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/process.hpp"
#include "claude/claude_state.hpp"
#include "support/proc_info.hpp"
#include "support/temp_dir.hpp"

namespace kelvara_vort::base {
namespace {

using namespace std::chrono_literals;

std::string read_all(UniqueFd fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// Runs `script` under /bin/sh with all three streams piped and returns stdout.
std::string sh(const std::string& script, ChildCommand command = {}) {
  command.program = "/bin/sh";
  command.args = {"-c", script};
  command.stdin_mode = command.stdout_mode = command.stderr_mode = Stdio::Pipe;
  auto child = Child::spawn(command);
  EXPECT_TRUE(child);
  if (!child) return "";
  std::string out = read_all(child->take_stdout());
  EXPECT_TRUE(child->wait());
  return out;
}

TEST(Process, ChildSeesOnlyItsOwnThreeDescriptors) {
  // Open pipes of ours, as other runs would have, must not reach the child.
  auto other = make_pipe();
  ASSERT_TRUE(other);
  ChildCommand command;
  command.program = "/bin/ls";
  command.args = {"/proc/self/fd"};
  command.stdin_mode = command.stdout_mode = command.stderr_mode = Stdio::Pipe;
  auto child = Child::spawn(command);
  ASSERT_TRUE(child);
  // 3 is the folder ls itself opens to list.
  EXPECT_EQ(read_all(child->take_stdout()), "0\n1\n2\n3\n");
  EXPECT_TRUE(child->wait());
}

TEST(Process, SignalsStartAtTheirDefaults) {
  ignore_sigpipe();
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
  // Ignored here as nohup and shells leave them (SIGCHLD is not: this
  // process waits for its child).
  const int ignored_here[] = {SIGINT, SIGHUP, SIGQUIT};
  struct sigaction ignore = {}, before[3];
  ignore.sa_handler = SIG_IGN;
  for (int i = 0; i < 3; ++i) ::sigaction(ignored_here[i], &ignore, &before[i]);
  // SigBlk all zero, SigIgn without any of the six signals the process layer
  // resets.
  // grep itself is the child: a shell in between would report its own mask,
  // which it changes while it waits for its children.
  ChildCommand command;
  command.program = "/bin/grep";
  command.args = {"-E", "^Sig(Blk|Ign)", "/proc/self/status"};
  command.stdout_mode = Stdio::Pipe;
  auto child = Child::spawn(command);
  ASSERT_TRUE(child);
  std::string status = read_all(child->take_stdout());
  child->wait();
  pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
  for (int i = 0; i < 3; ++i) ::sigaction(ignored_here[i], &before[i], nullptr);
  EXPECT_NE(status.find("SigBlk:\t0000000000000000"), std::string::npos) << status;
  auto ign = std::stoull(status.substr(status.find("SigIgn:\t") + 8, 16), nullptr, 16);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) {
    EXPECT_EQ(ign & (1ULL << (sig - 1)), 0u) << "signal " << sig << " ignored:\n" << status;
  }
}

TEST(Process, EnvironmentWorkingFolderAndStartFailures) {
  vort_test::TempDir dir;
  ::setenv("VORT_TEST_INHERITED", "yes", 1);
  ::setenv("VORT_TEST_REMOVED", "yes", 1);
  // Set for the application's own libraries: no child gets it unless its
  // command sets it itself. A variable the user set stays theirs, and
  // children still get it.
  EXPECT_TRUE(set_for_hosted_libraries("VORT_TEST_WITHHELD", "ours"));
  EXPECT_FALSE(set_for_hosted_libraries("VORT_TEST_INHERITED", "ours"));
  ChildCommand command;
  command.set_env("VORT_TEST_SET", "a b");
  command.set_env("VORT_TEST_SET", "replaced");
  command.env_unset = {"VORT_TEST_REMOVED"};
  command.cwd = dir.path();
  EXPECT_EQ(sh("echo \"$VORT_TEST_INHERITED|$VORT_TEST_SET|${VORT_TEST_REMOVED-unset}|${VORT_TEST_WITHHELD-unset}|$(pwd)\"",
               command),
            "yes|replaced|unset|unset|" + dir.path() + "\n");
  ChildCommand sets_it;
  sets_it.set_env("VORT_TEST_WITHHELD", "its own");
  EXPECT_EQ(sh("echo \"$VORT_TEST_WITHHELD\"", sets_it), "its own\n");

  ChildCommand missing;
  missing.program = dir / "no-such-program";
  auto not_started = Child::spawn(missing);
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.failure().error, ENOENT);

  ChildCommand bad_cwd;
  bad_cwd.program = "/bin/true";
  bad_cwd.cwd = dir / "no-such-folder";
  auto not_in_folder = Child::spawn(bad_cwd);
  ASSERT_FALSE(not_in_folder);
  EXPECT_NE(not_in_folder.failure().error, 0);
}

TEST(Process, WaitIsRememberedAndKillAfterCollectionSendsNothing) {
  ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", "exit 3"};
  auto child = Child::spawn(command);
  ASSERT_TRUE(child);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 3);
  child->kill();  // the pid may already be someone else's: must be a no-op
  EXPECT_EQ(child->wait()->code, 3);

  ChildCommand sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.args = {"600"};
  auto slow = Child::spawn(sleeper);
  ASSERT_TRUE(slow);
  slow->kill();
  auto killed = slow->wait();
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->exited);
  EXPECT_EQ(killed->code, SIGKILL);
}

TEST(Process, WaitClosesStandardInputFirst) {
  ChildCommand command;
  command.program = "/bin/cat";
  command.stdin_mode = Stdio::Pipe;
  command.stdout_mode = Stdio::Null;
  auto child = Child::spawn(command);
  ASSERT_TRUE(child);
  // cat ends only when its input ends; wait() must not deadlock on it.
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

// Destroying a Child neither stops nor waits for it, so a child that ended
// and was dropped stays a zombie of ours: what the process-level suites'
// check (wait_for_reaped_children) finds after each test. Only a wait clears it.
TEST(Process, ADroppedChildStaysAZombieUntilSomeoneWaits) {
  pid_t pid = -1;
  {
    ChildCommand command;
    command.program = "/bin/true";
    auto child = Child::spawn(command);
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  for (int i = 0; i < 1500 && vort_test::process_state(pid) != 'Z'; ++i) std::this_thread::sleep_for(20ms);
  // Only this child counts: run in one process with the rest of the binary,
  // the state tests' quit() (which waits for nobody) leaves zombies too.
  auto found = [pid](std::chrono::milliseconds timeout) {
    for (const auto& zombie : vort_test::wait_for_reaped_children(::getpid(), timeout)) {
      if (zombie.pid == pid) return zombie.name;
    }
    return std::string();
  };
  EXPECT_EQ(found(200ms), "true");
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  EXPECT_EQ(found(0ms), "");
}

// A short check's child: its standard error and status when it ends in
// time; killed and reaped at the limit, with what it wrote by then.
TEST(Process, CaptureStderrWithinALimit) {
  ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", "echo out; echo err >&2; head -c 100000 /dev/zero >&2; exit 4"};
  command.stdout_mode = Stdio::Null;
  auto ended = capture_stderr_within(command, 20s);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(ended->exit);
  EXPECT_EQ(ended->exit->code, 4);
  // The first 64 KiB; the rest was read, so the child never blocked.
  EXPECT_EQ(ended->err.size(), 64u * 1024);
  EXPECT_EQ(ended->err.substr(0, 4), std::string("err\n"));

  // Still running at the limit, whether it holds its standard error open or
  // closed it: stopped, and no zombie of it left.
  for (const char* script : {"echo started >&2; exec sleep 600", "exec 2>&-; exec sleep 600"}) {
    command.args = {"-c", script};
    auto start = std::chrono::steady_clock::now();
    auto stopped = capture_stderr_within(command, 300ms);
    ASSERT_TRUE(stopped) << script;
    EXPECT_FALSE(stopped->exit) << script;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << script;
    EXPECT_EQ(stopped->err, std::string(script).starts_with("echo") ? "started\n" : "") << script;
    for (const auto& zombie : vort_test::wait_for_reaped_children(::getpid(), 0ms)) {
      EXPECT_NE(zombie.name, "sleep") << script;
    }
  }

  command.program = "/nonexistent/program";
  auto missing = capture_stderr_within(command, 20s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().error, ENOENT);
}

Child sleeper() {
  ChildCommand command;
  command.program = "/bin/sleep";
  command.args = {"600"};
  command.stdin_mode = Stdio::Pipe;
  auto child = Child::spawn(command);
  EXPECT_TRUE(child);
  return std::move(*child);
}

bool alive(pid_t pid) {
  // A killed but not yet reaped child is a zombie: look at its state.
  std::string stat = vort_test::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return !stat.empty() && close != std::string::npos && stat[close + 2] != 'Z';
}

TEST(ClaudeState, RunRegistryCancelsOnlyRegisteredRunsAndKeepsEntries) {
  claude::Claude state;
  EXPECT_EQ(state.next_run_id(), 1u);
  EXPECT_EQ(state.next_run_id(), 2u);

  Child a = sleeper(), b = sleeper();
  pid_t pa = a.pid(), pb = b.pid();
  state.runs()->add(1, std::move(a));
  state.runs()->add(2, std::move(b));
  state.cancel(7);  // never handed out: nothing happens
  state.cancel(1);
  auto removed = state.runs()->remove(1);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->wait()->code, SIGKILL);
  EXPECT_TRUE(alive(pb));
  EXPECT_FALSE(state.runs()->remove(1));
  state.cancel(1);  // already removed: nothing

  state.quit();
  auto b_back = state.runs()->remove(2);  // entries stay
  ASSERT_TRUE(b_back);
  EXPECT_EQ(b_back->wait()->code, SIGKILL);
  (void)pa;
}

TEST(ClaudeState, SignInSlotHoldsOneChildAndCollectsOnlyItsOwn) {
  claude::Claude state;
  Child first = sleeper();
  pid_t p1 = first.pid();
  claude::SignInTicket t1 = state.sign_in()->store(std::move(first));
  Child second = sleeper();
  pid_t p2 = second.pid();
  state.sign_in()->store(std::move(second));  // first is killed and reaped
  EXPECT_TRUE(alive(p2));
  EXPECT_NE(::kill(p1, 0), 0);  // reaped: the pid is gone

  state.sign_in()->collect_own(t1);  // the old waiter must not take the new child
  // Not even when the new child was given the old one's pid.
  state.sign_in()->collect_own(claude::SignInTicket{p2, t1.serial});
  EXPECT_TRUE(alive(p2));  // neither killed nor reaped: still in the slot

  // Quitting finds it in the slot, kills it and waits for nothing: reap it
  // here, which also proves that nobody else did.
  state.quit();
  int raw = 0;
  EXPECT_EQ(::waitpid(p2, &raw, 0), p2);
  EXPECT_TRUE(WIFSIGNALED(raw));

  state.sign_in()->stop();  // empty slot: nothing happens
  Child third = sleeper();
  pid_t p3 = third.pid();
  state.sign_in()->store(std::move(third));
  state.sign_in()->stop();
  EXPECT_NE(::kill(p3, 0), 0);  // killed and reaped
}

}  // namespace
}  // namespace kelvara_vort::base
