#include "bridge/bridge.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "base/json_text.hpp"
#include "base/process.hpp"
#include "base/thread_start.hpp"
#include "bridge/output.hpp"
#include "bridge/protocol.hpp"
#include "claude/claude_state.hpp"
#include "intake/intake.hpp"

namespace kelvara_vort::bridge {

namespace {

void serve_line(intake::Intake& intake, Output& output, const std::string& dashboard_url, const std::string& line) {
  auto parsed = parse_bridge_request(line, dashboard_url);
  if (!parsed) {
    output.write(bridge_answer_line(parsed.failure().id_json, false, base::json_string(parsed.failure().text)));
    return;
  }
  auto& [caller, request, id_json] = *parsed;
  // Every handler writes whole lines to the one output, and uses nothing
  // else. The answers carry the id as the line wrote it, not the intake's
  // reading of it (copied by name: clang before 16 captures no structured
  // binding, and the fuzz preset builds with clang).
  intake::Replies replies;
  replies.refuse = [&output, id = id_json](const nlohmann::json&, const claude::Answer& answer) {
    output.write(bridge_answer_line(id, answer.ok, answer.json));
  };
  // A taken call is outstanding until its answer is written.
  replies.taken = [&output] { output.begin(); };
  replies.open_channel = [&output](std::uint32_t number) -> claude::ChannelHandle {
    return std::make_shared<BridgeChannel>(output, number);
  };
  replies.answer = [&output, id = id_json](const nlohmann::json&, claude::Answer answer) {
    output.write(bridge_answer_line(id, answer.ok, answer.json));
    output.end();
  };
  intake.take(caller, std::move(request), std::move(replies));
}

// Standard output carries the protocol and nothing else, for the whole life
// of the process. A child that is not given a pipe of its own inherits
// descriptor 1: the terminal of a terminal sign-in (and whatever runs in it)
// writes there, say "Error: DISPLAY not set!" when there is no display, and
// the caller would read a line that is not JSON. So the protocol moves to a
// private, close-on-exec duplicate that no child inherits, and descriptor 1
// becomes a copy of standard error, where such output belongs, before any
// thread or child starts. The window needs none of this: its standard
// output is nobody's protocol. Returns the protocol's descriptor.
int take_protocol_output() {
  const int protocol = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    // No standard error either: children write into nothing. (The open may
    // itself fill a closed 0, 1 or 2, which is then kept.)
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0 && null != STDOUT_FILENO) {
      ::dup2(null, STDOUT_FILENO);
      if (null > STDERR_FILENO) ::close(null);
    }
  }
  return protocol;
}

// SIGINT and SIGTERM quit at once, as the window does.
[[noreturn]] void quit_now(claude::Claude& state) {
  state.quit();
  // Output goes through write(2), so there is nothing to flush; fflush()
  // here would wait for stdin's lock, held by the blocked reader.
  std::_Exit(0);
}

// The thread that waits for a quit signal; false when none can be made.
bool start_quit_thread(claude::Claude& state, const sigset_t& quit_signals) {
  return static_cast<bool>(base::start_detached([&state, quit_signals] {
    int sig = 0;
    sigwait(&quit_signals, &sig);
    quit_now(state);
  }));
}

// Without that thread a quit signal waits, blocked, until the main thread
// looks: before each line it serves, and every 100 ms while it waits for the
// last answers.
void quit_if_signalled(claude::Claude& state, const sigset_t& quit_signals) {
  const timespec now{};
  if (sigtimedwait(&quit_signals, nullptr, &now) > 0) quit_now(state);
}

}  // namespace

void run_bridge(const intake::Deployment& deployment) {
  const int protocol = take_protocol_output();
  base::ignore_sigpipe();

  // SIGINT and SIGTERM are taken by one thread with sigwait(); every other
  // thread, started after this, inherits the blocked mask. Children get a
  // clean mask from the process layer.
  sigset_t quit_signals;
  sigemptyset(&quit_signals);
  sigaddset(&quit_signals, SIGINT);
  sigaddset(&quit_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);

  // Never destroyed (see their headers): detached threads may still be
  // finishing when the process ends, and must not find them gone.
  auto* state = new claude::Claude();
  auto* output = new Output(protocol);
  // The first thread, before the intake's.
  bool quit_thread = start_quit_thread(*state, quit_signals);
  auto* intake = new intake::Intake(*state, deployment);
  auto mind_quit_signals = [&] {
    if (!quit_thread) quit_thread = start_quit_thread(*state, quit_signals);
    if (!quit_thread) quit_if_signalled(*state, quit_signals);
  };

  // Requests can be megabytes long; stdio-synchronised streams would read
  // them one character at a time.
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    mind_quit_signals();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    serve_line(*intake, *output, deployment.dashboard_url, line);
    if (line.capacity() > (1u << 20)) std::string().swap(line);  // don't keep a big request's buffer
  }
  while (!quit_thread && !output->wait_idle_for(std::chrono::milliseconds(100))) mind_quit_signals();
  output->wait_idle();
  std::_Exit(0);
}

}  // namespace kelvara_vort::bridge
