// vort-bridge: the application's access check and commands over JSON lines on
// standard input and output, for scripting, tests and dashboard development.
//
// It ends when standard input ends and every call has been answered and every
// run and sign-in started through it has sent its last message. SIGINT or
// SIGTERM quit at once, the way the window does: every run's tool and the
// sign-in child are killed and nobody waits.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "claude/claude_state.hpp"
#include "claude/process.hpp"
#include "main/bridge_protocol.hpp"
#include "main/dispatcher.hpp"

namespace {

using namespace kelvara_vort;

// Writes whole lines to standard output, one writer at a time, and counts
// what is still outstanding: calls not yet answered and channels some thread
// still holds.
class Output {
 public:
  void write(const std::string& line) {
    std::lock_guard lock(write_mutex_);
    // A reader that went away is not our problem; the work goes on.
    claude::write_all(STDOUT_FILENO, line.data(), line.size());
  }

  void begin() {
    std::lock_guard lock(count_mutex_);
    ++outstanding_;
  }
  void end() {
    std::lock_guard lock(count_mutex_);
    if (--outstanding_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(count_mutex_);
    idle_.wait(lock, [this] { return outstanding_ == 0; });
  }

 private:
  std::mutex write_mutex_;
  std::mutex count_mutex_;
  std::condition_variable idle_;
  long outstanding_ = 0;
};

class BridgeChannel final : public claude::EventChannel {
 public:
  BridgeChannel(Output& output, std::uint32_t id) : output_(output), id_(id) { output_.begin(); }
  ~BridgeChannel() override { output_.end(); }
  bool send(std::string json) override {
    output_.write(shell::bridge_channel_line(id_, json));
    return true;
  }

 private:
  Output& output_;
  std::uint32_t id_;
};

void serve_line(shell::Dispatcher& dispatcher, Output& output, const std::string& line) {
  auto parsed = shell::parse_bridge_request(line);
  if (auto* error = std::get_if<shell::BridgeRequestError>(&parsed)) {
    output.write(shell::bridge_answer_line(error->id, false, claude::json_string(error->text)));
    return;
  }
  auto& request = std::get<shell::BridgeRequest>(parsed);
  shell::Call call;
  call.command = std::move(request.cmd);
  call.args = std::move(request.args);
  call.open_channel = [&output](std::uint32_t id) -> claude::ChannelHandle {
    return std::make_shared<BridgeChannel>(output, id);
  };
  output.begin();
  call.respond = [&output, id = std::move(request.id)](claude::Answer answer) {
    output.write(shell::bridge_answer_line(id, answer.ok, answer.json));
    output.end();
  };
  shell::serve_call(dispatcher, request.caller, std::move(call));
}

}  // namespace

int main() {
  claude::ignore_sigpipe();

  // SIGINT and SIGTERM are taken by one thread with sigwait(); every other
  // thread, started after this, inherits the blocked mask. Children get a
  // clean mask from the process layer.
  sigset_t quit_signals;
  sigemptyset(&quit_signals);
  sigaddset(&quit_signals, SIGINT);
  sigaddset(&quit_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);

  // Neither is ever destroyed: detached threads may still be finishing when
  // the process ends, and must not find them gone.
  auto* state = new claude::Claude();
  auto* output = new Output();
  auto* dispatcher = new shell::Dispatcher(*state, claude::AppHandle{});

  std::thread([state, quit_signals] {
    int sig = 0;
    sigwait(&quit_signals, &sig);
    state->quit();
    // Output goes through write(2), so there is nothing to flush; fflush()
    // here would wait for stdin's lock, held by the blocked reader.
    std::_Exit(0);
  }).detach();

  // Requests can be megabytes long; stdio-synchronised streams would read
  // them one character at a time.
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    serve_line(*dispatcher, *output, line);
    if (line.capacity() > (1u << 20)) std::string().swap(line);  // don't keep a big request's buffer
  }
  output->wait_idle();
  std::_Exit(0);
}
