#include "page/web_sandbox.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace kelvara_vort::page {

namespace {

// The failed start's description, in parts: "<lead><cause of the refusal,
// with bubblewrap's line>; <remedy>". The same lead for each, so that support
// finds the sandbox named whichever refusal it was.
constexpr std::string_view kLead = "the web engine's sandbox cannot start: ";

constexpr std::string_view kCannotRun = " cannot be run (";
constexpr std::string_view kInstall = "); install the package bubblewrap";

// Ubuntu 23.10 and later (kernel.apparmor_restrict_unprivileged_userns=1):
// the namespace is made, and the mapping of the user into it refused.
constexpr std::string_view kUidMapCause =
    " may create a user namespace but not map its user into it, as AppArmor does on Ubuntu 23.10 and later to "
    "a program whose profile does not allow user namespaces (";
constexpr std::string_view kUidMapRemedy =
    "); load the package's AppArmor profile: sudo apparmor_parser -r /etc/apparmor.d/kelvara-vort (where it is "
    "missing, copy /usr/share/kelvara-vort/apparmor/kelvara-vort there first), or allow every program user "
    "namespaces: sudo sysctl kernel.apparmor_restrict_unprivileged_userns=0";

// No namespace at all: the kernel's settings, a chroot (the kernel never
// gives a chrooted process one), a container's rules, an AppArmor denial.
constexpr std::string_view kNamespaceCause = "the system refuses ";
constexpr std::string_view kNamespaceCause2 = " a user namespace (";
constexpr std::string_view kNamespaceRemedy =
    "); allow unprivileged user namespaces: sysctl user.max_user_namespaces above 0 (and "
    "kernel.unprivileged_userns_clone=1 where the kernel has it), the package's AppArmor profile "
    "/etc/apparmor.d/kelvara-vort loaded where kernel.apparmor_restrict_unprivileged_userns=1, and no chroot "
    "or container that refuses them (a chrooted process never gets one)";

// Root in a chroot whose folder is no mount point.
constexpr std::string_view kRootCause = " needs / to be a mount point, which it is not here (";
constexpr std::string_view kRootRemedy =
    "), as in a plain chroot; bind-mount the chroot's folder onto itself (mount --bind DIR DIR) before entering it";

constexpr std::string_view kFailed = " failed (";
constexpr std::string_view kExitStatus = "exit status ";
constexpr std::string_view kSignal = "signal ";

std::string bubblewrap(const SandboxTrial& trial) { return "bubblewrap (" + trial.program + ")"; }

// Bubblewrap's first line, which says what failed (a long one cut short).
std::string first_line(std::string_view err) {
  constexpr std::size_t kLongest = 300;
  while (!err.empty() && (err.front() == '\n' || err.front() == ' ')) err.remove_prefix(1);
  std::string line(err.substr(0, err.find('\n')));
  if (line.size() > kLongest) line = line.substr(0, kLongest) + "…";
  return line;
}

bool says(std::string_view line, std::string_view words) { return line.find(words) != std::string_view::npos; }

}  // namespace

SandboxTrial try_web_sandbox(std::string program, std::chrono::milliseconds limit) {
  base::ChildCommand command;
  command.program = program;
  // --die-with-parent: killed at the limit, bubblewrap takes its child along.
  command.args = {"--die-with-parent", "--unshare-pid", "--unshare-uts", "--ro-bind", "/", "/",
                  "--proc",            "/proc",         "--dev",         "/dev",      "/bin/true"};
  command.stdin_mode = base::Stdio::Null;
  command.stdout_mode = base::Stdio::Null;
  SandboxTrial trial;
  trial.program = std::move(program);
  auto ran = base::capture_stderr_within(std::move(command), limit);
  if (!ran) {
    trial.start_error = ran.failure().error;
    return trial;
  }
  trial.exit = ran->exit;
  trial.err = std::move(ran->err);
  return trial;
}

std::optional<std::string> sandbox_refusal(const SandboxTrial& trial) {
  std::string text(kLead);
  if (trial.start_error == ENOENT || trial.start_error == EACCES || trial.start_error == ENOEXEC) {
    return text.append(trial.program).append(kCannotRun).append(std::strerror(trial.start_error)).append(kInstall);
  }
  if (!trial.exit || trial.exit->success()) return std::nullopt;
  const std::string line = first_line(trial.err);
  // Refused a process or memory on its way (a process limit, as WebKit's
  // own threads would be): no answer about the sandbox.
  if (says(line, std::strerror(EAGAIN)) || says(line, std::strerror(ENOMEM))) return std::nullopt;
  if (says(line, "uid map") || says(line, "gid map")) {
    return text.append(bubblewrap(trial)).append(kUidMapCause).append(line).append(kUidMapRemedy);
  }
  if (says(line, "new namespace") || says(line, "namespace failed")) {
    return text.append(kNamespaceCause).append(bubblewrap(trial)).append(kNamespaceCause2).append(line).append(
        kNamespaceRemedy);
  }
  if (says(line, "make / slave")) return text.append(bubblewrap(trial)).append(kRootCause).append(line).append(kRootRemedy);
  text.append(bubblewrap(trial)).append(kFailed).append(trial.exit->exited ? kExitStatus : kSignal);
  text.append(std::to_string(trial.exit->code));
  if (!line.empty()) text.append(": ").append(line);
  return text.append(")");
}

}  // namespace kelvara_vort::page
