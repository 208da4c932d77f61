// Whether the web engine's sandbox can start: bubblewrap's refusals, in its
// own words (Debian 12's and 13's, older wordings, Ubuntu's), read into the
// failed start's reason; and the trial itself with real processes.
#include "page/web_sandbox.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "support/temp_dir.hpp"

namespace kelvara_vort::page {
namespace {

using namespace std::chrono_literals;

// Every refusal must start with this text, so the table lists only the fragments that come after
// it.
constexpr std::string_view kLead = "the web engine's sandbox cannot start: ";

// A trial whose process started and came to an end. With exited true, code is the exit status and
// shows up in the reason as "exit status 1"; with exited false it is a signal number, so SIGKILL
// reads "signal 9".
SandboxTrial ended(int code, std::string err, bool exited = true) {
  SandboxTrial trial;
  trial.program = std::string(kBubblewrap);
  trial.exit = base::ExitStatus{exited, code};
  trial.err = std::move(err);
  return trial;
}

// A trial that never got a process: only the errno is set. ENOENT and EACCES must give a reason,
// while EAGAIN and ENOMEM, a shortage of processes or memory, must give none.
SandboxTrial not_started(int error) {
  SandboxTrial trial;
  trial.program = std::string(kBubblewrap);
  trial.start_error = error;
  return trial;
}

struct Case {
  const char* what;
  SandboxTrial trial;
  std::vector<std::string> says;  // in the reason, after its lead; none: no refusal
};

// No process runs here: each trial is built by hand and only its reading by sandbox_refusal is
// tested.
TEST(WebSandbox, EachRefusalNamesItsCauseAndRemedy) {
  const std::string apparmor = "sudo apparmor_parser -r /etc/apparmor.d/kelvara-vort";
  // Ends at the open bracket, so a case that appends bwrap's words checks that they are quoted
  // right there.
  const std::string namespaces = "the system refuses bubblewrap (/usr/bin/bwrap) a user namespace (";
  // The start of bwrap's message does not settle a case. "Creating new namespace failed" is a
  // refusal when followed by "nesting depth", but not when followed by "Resource temporarily
  // unavailable"; the failed proc mount differs in the same way between "Operation not permitted"
  // and "Cannot allocate memory". Exit status 0 gives no refusal even with text on stderr, and
  // neither does a trial without an exit.
  const Case cases[] = {
      {"Ubuntu 24.04: the namespace made, the uid map refused",
       ended(1, "bwrap: setting up uid map: Permission denied\n"),
       {"bubblewrap (/usr/bin/bwrap) may create a user namespace but not map its user into it",
        "(bwrap: setting up uid map: Permission denied)", apparmor,
        "sudo sysctl kernel.apparmor_restrict_unprivileged_userns=0"}},
      {"Debian 12 and 13 in a chroot, not root",
       ended(1,
             "bwrap: No permissions to create a new namespace, likely because the kernel does not allow "
             "non-privileged user namespaces. See <https://deb.li/bubblewrap> or "
             "<file:///usr/share/doc/bubblewrap/README.Debian.gz>.\n"),
       {namespaces + "bwrap: No permissions to create a new namespace", "user.max_user_namespaces",
        "/etc/apparmor.d/kelvara-vort", "chroot"}},
      {"older bubblewrap's wording",
       ended(1, "bwrap: No permissions to creating new namespace, likely because the kernel does not allow "
                "non-privileged user namespaces. On e.g. debian this can be enabled with 'sysctl "
                "kernel.unprivileged_userns_clone=1'.\n"),
       {namespaces + "bwrap: No permissions to creating new namespace"}},
      {"user.max_user_namespaces reached",
       ended(1, "bwrap: Creating new namespace failed: nesting depth or /proc/sys/user/max_*_namespaces exceeded "
                "(ENOSPC)\n"),
       {namespaces + "bwrap: Creating new namespace failed: nesting depth"}},
      {"a kernel without user namespaces",
       ended(1, "bwrap: Creating new namespace failed, likely because the kernel does not support user "
                "namespaces.  bwrap must be installed setuid on such systems.\n"),
       {namespaces}},
      {"root in a plain chroot", ended(1, "bwrap: Failed to make / slave: Invalid argument\n"),
       {"bubblewrap (/usr/bin/bwrap) needs / to be a mount point, which it is not here (bwrap: Failed to make / "
        "slave: Invalid argument)",
        "mount --bind DIR DIR"}},
      {"no bubblewrap", not_started(ENOENT),
       {"/usr/bin/bwrap cannot be run (No such file or directory); install the package bubblewrap"}},
      {"bubblewrap not executable", not_started(EACCES), {"/usr/bin/bwrap cannot be run (Permission denied)"}},
      {"another failure, in its words",
       ended(1, "\nbwrap: Can't mount proc on /newroot/proc: Operation not permitted\nmore\n"),
       {"bubblewrap (/usr/bin/bwrap) failed (exit status 1: bwrap: Can't mount proc on /newroot/proc: Operation "
        "not permitted)"}},
      {"killed", ended(SIGKILL, "", false), {"bubblewrap (/usr/bin/bwrap) failed (signal 9)"}},
      {"the sandbox started", ended(0, "a warning of its own\n"), {}},
      {"no end within the limit", SandboxTrial{std::string(kBubblewrap), 0, std::nullopt, "bwrap: setting up"}, {}},
      {"no process to be had", not_started(EAGAIN), {}},
      {"no process to be had inside", ended(1, "bwrap: Can't fork for pid 1: Resource temporarily unavailable\n"), {}},
      {"no process for the namespace", ended(1, "bwrap: Creating new namespace failed: Resource temporarily unavailable\n"),
       {}},
      {"no memory inside", ended(1, "bwrap: Can't mount proc on /newroot/proc: Cannot allocate memory\n"), {}},
      {"no memory for one", not_started(ENOMEM), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reason = sandbox_refusal(c.trial);
    // The message after << is evaluated only when the expectation fails, so *reason is read only
    // when there is one.
    if (c.says.empty()) {
      EXPECT_FALSE(reason) << *reason;
      continue;
    }
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->starts_with(kLead)) << *reason;
    // Fragments may stand anywhere in the reason and in any order.
    for (const auto& words : c.says) EXPECT_NE(reason->find(words), std::string::npos) << words << "\n" << *reason;
    // The reason stays on one line although the stderr texts end in a newline, and one case has a
    // blank line before the message and "more" after it.
    EXPECT_EQ(reason->find('\n'), std::string::npos) << *reason;
  }
}

// The trial with real processes: this machine's bubblewrap, where the suite
// runs (the window suite needs its sandbox too); stand-ins for it that say
// Ubuntu's refusal, that never end, that are not there.
TEST(WebSandbox, TrialStartsBubblewrapAndWaitsWithinItsLimit) {
  auto here = try_web_sandbox();
  EXPECT_EQ(here.start_error, 0);
  // Must stop the test here, since the next line dereferences exit.
  ASSERT_TRUE(here.exit) << here.err;
  EXPECT_TRUE(here.exit->success()) << here.err;
  EXPECT_FALSE(sandbox_refusal(here)) << *sandbox_refusal(here);

  vort_test::TempDir dir;
  const std::string refusing = dir / "bwrap";
  vort_test::write_file(refusing, "#!/bin/sh\necho 'bwrap: setting up uid map: Permission denied' >&2\nexit 1\n", 0755);
  auto refused = sandbox_refusal(try_web_sandbox(refusing));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("bubblewrap (" + refusing + ") may create a user namespace but not map"), std::string::npos)
      << *refused;

  const std::string hanging = dir / "hanging";
  // With exec the shell becomes the sleep, so the process the trial starts is the one that hangs,
  // not a parent of it.
  vort_test::write_file(hanging, "#!/bin/sh\nexec sleep 600\n", 0755);
  auto start = std::chrono::steady_clock::now();
  auto hung = try_web_sandbox(hanging, 200ms);
  // Far above the 200ms limit to allow for a slow machine, yet far below the 600 seconds that
  // waiting for the sleep's own end would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  EXPECT_FALSE(hung.exit);
  EXPECT_FALSE(sandbox_refusal(hung));

  auto missing = sandbox_refusal(try_web_sandbox(dir / "none"));
  ASSERT_TRUE(missing);
  // The / joins the folder and the whole text, giving the missing program's path followed directly
  // by the words expected after it.
  EXPECT_NE(missing->find(dir / "none cannot be run (No such file or directory)"), std::string::npos) << *missing;
}

}  // namespace
}  // namespace kelvara_vort::page
