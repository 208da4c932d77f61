/*
 * Runs the bridge as a child process in a sandbox folder and turns its output into state a test
 * can wait on. Two threads drain standard output and standard error into members guarded by
 * mutex_; the first also wakes waiters through changed_. The test's thread writes requests, then
 * blocks in answer() or wait_channel() until the data arrives, the output ends or time runs out.
 * The check for zombies has to come before the input is closed, and both threads must be joined
 * before the object goes away.
 */
#include "support/bridge_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "base/line_reader.hpp"
#include "support/proc_info.hpp"
#include "support/temp_dir.hpp"

namespace vort_test {

namespace base = kelvara_vort::base;

namespace {

// What the suite's fake tools, the sign-in script and the installer run from
// the search path. A name missing here shows as "not found" in a fake's output.
constexpr const char* kMachinePrograms[] = {"bash", "cat",   "clear", "cp", "curl", "env",
                                            "head", "mkdir", "sleep", "sh", "touch", "tr"};

// A program found in neither folder gets no link and causes no failure here. The folder must not
// hold these names yet, since symlink() refuses an existing one.
void link_machine_programs(const std::string& folder) {
  for (const char* name : kMachinePrograms) {
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
      const std::string target = std::string(dir) + name;
      if (::access(target.c_str(), X_OK) == 0) {
        EXPECT_EQ(::symlink(target.c_str(), (folder + "/" + name).c_str()), 0) << name;
        // One link per name: where both folders have the program, a second symlink() would fail
        // with EEXIST.
        break;
      }
    }
  }
}

}  // namespace

// The other paths are built from the member root, which works because root is declared first in
// the struct and so is initialized first.
BridgeSandbox::BridgeSandbox(std::string root_dir)
    : root(std::move(root_dir)),
      home(root + "/home"),
      data(root + "/data"),
      tmp(root + "/tmp"),
      log(root + "/log"),
      bin(root + "/bin"),
      programs(root + "/programs") {
  for (const auto* dir : {&home, &data, &tmp, &log, &bin, &programs}) make_dirs(*dir);
  link_machine_programs(programs);
}

BridgeProcess::BridgeProcess(const BridgeSandbox& sandbox,
                             std::vector<std::pair<std::string, std::string>> env,
                             std::vector<std::string> unset, std::string program) {
  base::ChildCommand command;
  command.program = std::move(program);
  command.cwd = sandbox.cwd;
  command.set_env("HOME", sandbox.home);
  command.set_env("XDG_DATA_HOME", sandbox.data);
  command.set_env("TMPDIR", sandbox.tmp);
  command.set_env("FAKE_CLAUDE_LOG", sandbox.log);
  command.set_env("PATH", sandbox.path());
  command.set_env("SHELL", "/bin/false");
  for (auto& [name, value] : env) command.set_env(name, value);
  // Unset wins over the sandbox defaults too (a test without HOME).
  std::erase_if(command.env, [&unset](const auto& var) {
    return std::find(unset.begin(), unset.end(), var.first) != unset.end();
  });
  // Moved only now, because the filter above still reads the list.
  command.env_unset = std::move(unset);
  command.stdin_mode = command.stdout_mode = command.stderr_mode = base::Stdio::Pipe;
  auto spawned = base::Child::spawn(command);
  if (!spawned) {
    ADD_FAILURE() << "cannot start vort-bridge: " << spawned.failure().error;
    // child_ stays empty and no thread is started; the destructor, wait_exit() and the zombie
    // check all test for that.
    return;
  }
  child_.emplace(std::move(*spawned));
  pid_ = child_->pid();
  stdin_ = child_->take_stdin();
  // The descriptor is taken on this thread and then owned by the lambda, so it lives as long as
  // the reader that uses it.
  stdout_thread_ = std::thread([this, fd = child_->take_stdout()]() mutable { read_stdout(fd.get()); });
  stderr_thread_ = std::thread([this, fd = child_->take_stderr()]() mutable { read_stderr(fd.get()); });
}

BridgeProcess::~BridgeProcess() {
  // Must run while stdin_ is still open: with the input closed the check returns at once.
  expect_children_reaped();
  stdin_.reset();
  if (child_ && !child_->collected()) {
    child_->kill();
    child_->wait();
  }
  // The readers use this object's members, and destroying a joinable std::thread would terminate
  // the test program. After both joins stderr_ can be read without the lock.
  if (stdout_thread_.joinable()) stdout_thread_.join();
  if (stderr_thread_.joinable()) stderr_thread_.join();
  // In the sanitizer builds the bridge is instrumented too; its reports go to
  // its standard error, which no test would otherwise look at.
  if (stderr_.find("Sanitizer") != std::string::npos || stderr_.find("runtime error:") != std::string::npos) {
    ADD_FAILURE() << "vort-bridge reported:\n" << stderr_;
  }
}

void BridgeProcess::read_stdout(int fd) {
  base::read_lines(fd, [this](std::string_view line) {
    // Parsed without exceptions and before taking the lock, so a huge line does not hold up the
    // test's thread.
    json value = json::parse(line, nullptr, false);
    std::lock_guard lock(mutex_);
    if (value.is_discarded()) {
      ADD_FAILURE() << "bridge wrote a line that is not JSON: " << line;
      return;
    }
    lines_.push_back(value);
    // Channel messages are recognized first, so a line that has both channel and id is not filed
    // as an answer. A line of neither kind is kept in lines_ alone.
    if (value.contains("channel") && value.contains("message")) {
      channels_[value["channel"].get<std::uint32_t>()].push_back(value["message"]);
    } else if (value.contains("id")) {
      answers_[value["id"].dump()] = value;
    }
    changed_.notify_all();
  });
  std::lock_guard lock(mutex_);
  // Wakes the waiters when the bridge closes its output, so they need not sit out their full
  // timeout.
  stdout_closed_ = true;
  changed_.notify_all();
}

void BridgeProcess::read_stderr(int fd) {
  char buffer[4096];
  for (;;) {
    // Read without the lock, as this call can block for as long as the bridge is silent.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    stderr_.append(buffer, static_cast<std::size_t>(n));
  }
}

void BridgeProcess::send_line(const std::string& line) {
  std::string text = line + "\n";
  // A failed ASSERT leaves only this function; request() still goes on to return its id.
  ASSERT_TRUE(base::write_all(stdin_.get(), text.data(), text.size())) << "bridge input closed";
}

int BridgeProcess::request(const std::string& cmd, const json& args, const json& extra) {
  int id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  json req = {{"id", id}, {"cmd", cmd}, {"args", args}};
  // Merged last, so extra can replace cmd or args as well as add fields.
  for (auto& [k, v] : extra.items()) req[k] = v;
  send(req);
  return id;
}

// Ids are compared in dumped form, so the number 1 and the string "1" are different keys. The
// answer stays stored, and asking again for the same id returns it at once.
json BridgeProcess::answer(const json& id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::string key = id.dump();
  bool got = changed_.wait_for(lock, timeout, [&] { return answers_.count(key) || stdout_closed_; });
  // The end of the output also ends the wait, so the key is looked up again: an answer that came
  // just before the end still counts.
  if (!got || !answers_.count(key)) {
    // Reads stderr_ directly because the lock is already held; stderr_text() would lock the same
    // non-recursive mutex again.
    ADD_FAILURE() << "no answer for id " << key << "; stderr: " << stderr_;
    return nullptr;
  }
  return answers_[key];
}

json BridgeProcess::call(const std::string& cmd, const json& args, std::chrono::milliseconds timeout) {
  return answer(request(cmd, args), timeout);
}

std::vector<json> BridgeProcess::channel(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(id);
  return it == channels_.end() ? std::vector<json>{} : it->second;
}

// The predicate runs with mutex_ held, so it must look only at the list it is given and not call
// channel() or another locking method. It is tried once more after the wait, because the end of
// the output can end the wait too.
bool BridgeProcess::wait_channel(std::uint32_t id, const std::function<bool(const std::vector<json>&)>& done,
                                 std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(channels_[id]) || stdout_closed_; }) &&
         done(channels_[id]);
}

json decode_event(const json& message) {
  if (!message.is_string()) return message;
  // By reference: run messages can be tens of megabytes.
  json value = json::parse(message.get_ref<const std::string&>(), nullptr, false);
  return value.is_discarded() ? message : value;
}

std::optional<std::vector<json>> BridgeProcess::wait_run_exit(std::uint32_t channel_id,
                                                              std::chrono::milliseconds timeout) {
  auto has_exit = [](const std::vector<json>& messages) {
    for (const auto& m : messages) {
      json e = decode_event(m);
      // value() throws on anything but an object, hence the test before it; forwarded lines may
      // decode to other types or stay strings.
      if (e.is_object() && e.value("type", "") == "vort_exit") return true;
    }
    return false;
  };
  if (!wait_channel(channel_id, has_exit, timeout)) {
    ADD_FAILURE() << "run on channel " << channel_id << " did not end; stderr: " << stderr_text();
    return std::nullopt;
  }
  std::vector<json> decoded;
  // Takes a fresh copy after the wait, so messages that arrived behind the exit message are
  // included as well.
  for (const auto& m : channel(channel_id)) decoded.push_back(decode_event(m));
  return decoded;
}

std::vector<json> BridgeProcess::all_lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string BridgeProcess::stderr_text() {
  std::lock_guard lock(mutex_);
  return stderr_;
}

void BridgeProcess::close_stdin() {
  // Comes before the reset because the check needs a bridge that has not yet been told to quit.
  expect_children_reaped();
  stdin_.reset();
}

void BridgeProcess::expect_children_reaped() {
  // Once its input is closed the bridge is quitting, and quitting waits for
  // nobody; once it has ended, its children are someone else's.
  if (!child_ || child_->collected() || !stdin_) return;
  auto left = wait_for_reaped_children(pid_, 30s);
  EXPECT_TRUE(left.empty()) << "vort-bridge never reaped " << left.size() << " children of its own: " << describe(left);
}

std::optional<int> BridgeProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (!child_) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    // Polls without blocking, and before the deadline is looked at, so even a very short timeout
    // gets one try. Success reaps the process, so a second call finds child_ empty and returns
    // nothing.
    pid_t got = ::waitpid(pid_, &raw, WNOHANG);
    if (got == pid_) {
      // Record it in the Child so the destructor does not kill a reused pid.
      child_.reset();
      // Waits until the reader has handled the output to its end, so a test that sees the exit
      // code also sees the last messages.
      if (stdout_thread_.joinable()) stdout_thread_.join();
      // A death by signal is reported the way a shell does: SIGKILL, number 9, gives 137.
      return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace vort_test
