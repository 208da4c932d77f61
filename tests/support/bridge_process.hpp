// Drives a vort-bridge process for a test: writes request lines, collects
// answers and channel messages on a reader thread, and waits with timeouts
// (generous: the machines are shared and slow).
//
// The bridge runs in a sandbox folder: HOME=<dir>/home, XDG_DATA_HOME=<dir>/data,
// TMPDIR=<dir>/tmp, FAKE_CLAUDE_LOG=<dir>/log, PATH=<dir>/bin:<dir>/programs
// and SHELL=/bin/false (so the locator's login-shell fallback finds nothing).
// The fake tool for most tests goes to <dir>/home/.local/bin/claude; <dir>/bin
// is for a test's other fakes (a terminal). <dir>/programs holds links to the
// few programs of the machine that the fakes and scripts run: whatever else
// the machine has installed (a terminal emulator, a `claude` in /usr/bin) is
// not on the bridge's search path, so a test decides what the bridge finds.
//
// A Child neither stops nor waits when it is destroyed (quitting must not
// wait for the children), so every other path of the bridge has to reap its
// children itself. Before the bridge's input is closed (close_stdin(), or
// the end of the test) the bridge, while it still runs, must have no zombie
// child: one that is still a zombie after 30 s fails the test, since a
// path forgot to wait for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process.hpp"
#include "support/build_paths.hpp"

namespace vort_test {

using nlohmann::json;
using namespace std::chrono_literals;

struct BridgeSandbox {
  explicit BridgeSandbox(std::string root);
  std::string root, home, data, tmp, log, bin, programs;
  std::string cwd;  // the bridge's working folder; empty: the test's
  // The default PATH: bin, then programs.
  std::string path() const { return bin + ":" + programs; }
  std::string claude_path() const { return home + "/.local/bin/claude"; }
  // The run folder of this sandbox's application data folder.
  std::string run_folder() const { return data + "/cz.kelvara.vort/claude"; }
};

class BridgeProcess {
 public:
  // `env` is applied on top of the sandbox defaults; `unset` removes variables.
  // `program` is another build of vort-bridge (a suite with its own settings).
  explicit BridgeProcess(const BridgeSandbox& sandbox,
                         std::vector<std::pair<std::string, std::string>> env = {},
                         std::vector<std::string> unset = {},
                         std::string program = bridge_path());
  ~BridgeProcess();  // kills the bridge if still running

  pid_t pid() const { return pid_; }

  void send_line(const std::string& line);
  void send(const json& request) { send_line(request.dump()); }
  // Sends {"id":<next>,"cmd":cmd,"args":args, …extra} and returns the id.
  int request(const std::string& cmd, const json& args = json::object(), const json& extra = json::object());
  // Waits for the answer line of `id`; fails the test and returns null on timeout.
  json answer(const json& id, std::chrono::milliseconds timeout = 60s);
  // request() + answer().
  json call(const std::string& cmd, const json& args = json::object(), std::chrono::milliseconds timeout = 60s);

  // Messages received so far on channel `id`, in order.
  std::vector<json> channel(std::uint32_t id);
  // Waits until `done` holds for the messages of channel `id`.
  bool wait_channel(std::uint32_t id, const std::function<bool(const std::vector<json>&)>& done,
                    std::chrono::milliseconds timeout = 60s);
  // For run channels: waits until a message holding a vort_exit arrives;
  // returns all messages of the channel (decoded from their JSON string form
  // where they are JSON), or nothing on timeout.
  std::optional<std::vector<json>> wait_run_exit(std::uint32_t channel, std::chrono::milliseconds timeout = 60s);

  std::vector<json> all_lines();
  std::string stderr_text();

  void close_stdin();
  // Exit code once the bridge has ended; nothing on timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 60s);

 private:
  void read_stdout(int fd);
  void read_stderr(int fd);
  void expect_children_reaped();

  std::optional<kelvara_vort::base::Child> child_;
  pid_t pid_ = -1;
  kelvara_vort::base::UniqueFd stdin_;
  std::thread stdout_thread_, stderr_thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> lines_;
  std::map<std::string, json> answers_;  // by dumped id
  std::map<std::uint32_t, std::vector<json>> channels_;
  std::string stderr_;
  bool stdout_closed_ = false;
  int next_id_ = 1;
};

// Run channel messages are JSON strings holding JSON objects (or forwarded
// lines); this decodes one to an object where it can, else returns it as is.
json decode_event(const json& message);

}  // namespace vort_test
