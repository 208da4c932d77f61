// claude_install from end to end: vort-bridge-installtest runs the real
// /bin/bash and curl, which fetch install.sh from a loopback HTTPS server
// with a throwaway certificate (handed to curl through CURL_CA_BUNDLE).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "support/bridge_process.hpp"
#include "support/fake_claude.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vort_test;
namespace base = kelvara_vort::base;

constexpr const char* kFailed = "Instalace Claude se nepovedla. Zkontroluj internet a zkus to znovu.";

// Runs a command to its end; true when it exited with 0.
bool run(std::vector<std::string> argv) {
  base::ChildCommand command;
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  command.stdin_mode = command.stdout_mode = command.stderr_mode = base::Stdio::Null;
  auto child = base::Child::spawn(command);
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

// The HTTPS server serving `root` on the port compiled into the test bridge.
class InstallServer {
 public:
  InstallServer(const std::string& root, const std::string& cert, const std::string& key) {
    base::ChildCommand command;
    command.program = "/usr/bin/python3";
    command.args = {VORT_INSTALL_SERVER, root, cert, key, std::to_string(VORT_INSTALLTEST_PORT)};
    command.stdin_mode = command.stdout_mode = base::Stdio::Pipe;
    auto spawned = base::Child::spawn(command);
    if (!spawned) return;
    child_.emplace(std::move(*spawned));
    stdin_ = child_->take_stdin();
    // It stays up, with its output open, until its input ends: read only up
    // to the one line it prints once it listens.
    base::UniqueFd out = child_->take_stdout();
    std::string printed;
    char c = 0;
    while (printed.find('\n') == std::string::npos && ::read(out.get(), &c, 1) == 1) printed.push_back(c);
    ready_ = printed == "ready\n";
  }
  ~InstallServer() {
    if (!child_) return;
    stdin_.reset();
    child_->kill();
    child_->wait();
  }
  bool ready() const { return ready_; }

 private:
  std::optional<base::Child> child_;
  base::UniqueFd stdin_;
  bool ready_ = false;
};

struct InstallCase {
  const char* name;
  std::optional<std::string> script = {};  // nothing: no server listens
  bool redirect_to_http = false;
  bool claude_already_there = false;
  bool resolves = false;
  std::vector<std::string> out = {};  // these arrive in this order (standard output)
  std::vector<std::string> err = {};  // and these (standard error), interleaved in any way
  std::vector<std::string> absent = {};  // none of these
  bool curl_error = false;          // a "curl: (N) …" line arrives
  bool installs = false;            // the fake tool is there afterwards
};
void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }

// The body of a test install script that puts a tool where the locator looks.
const std::string kInstallTool =
    "mkdir -p \"$HOME/.local/bin\"\n"
    "printf '#!/bin/sh\\n' > \"$HOME/.local/bin/claude\"\n"
    "chmod 755 \"$HOME/.local/bin/claude\"\n";

class InstallTest : public ::testing::TestWithParam<InstallCase> {
 protected:
  void SetUp() override {
    make_dirs(www_);
    ASSERT_TRUE(run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key_, "-out", cert_, "-days", "2",
                     "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}));
  }

  TempDir dir_;
  BridgeSandbox sandbox_{dir_ / "sandbox"};
  std::string www_ = dir_ / "www";
  std::string cert_ = dir_ / "cert.pem";
  std::string key_ = dir_ / "key.pem";
};

// Index of the first element of `lines` that is `wanted`, or npos.
std::size_t find_line(const std::vector<std::string>& lines, const std::string& wanted) {
  auto it = std::find(lines.begin(), lines.end(), wanted);
  return it == lines.end() ? std::string::npos : static_cast<std::size_t>(it - lines.begin());
}

TEST_P(InstallTest, ForwardsEveryLineThenAnswers) {
  const auto& c = GetParam();
  std::optional<InstallServer> server;
  if (c.script) {
    write_file(www_ + "/install.sh", *c.script);
    if (c.redirect_to_http) write_file(www_ + "/redirect-to-http", "");
    server.emplace(www_, cert_, key_);
    ASSERT_TRUE(server->ready());
  }
  if (c.claude_already_there) write_fake_claude(sandbox_.claude_path(), "");

  BridgeProcess bridge(sandbox_, {{"CURL_CA_BUNDLE", cert_}},
                       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"},
                       VORT_INSTALLTEST_BRIDGE);
  json answer = bridge.call("claude_install", {{"onLine", {{"__channel", 7}}}}, 120s);

  if (c.resolves) {
    EXPECT_EQ(answer, json({{"id", 1}, {"ok", nullptr}}));
  } else {
    EXPECT_EQ(answer, json({{"id", 1}, {"error", kFailed}}));
  }
  EXPECT_EQ(exists(sandbox_.claude_path()), c.installs || c.claude_already_there);

  // The bridge writes in the order things happen: every line of the channel
  // must come before the answer.
  std::vector<std::string> lines;
  bool answered = false;
  for (const auto& line : bridge.all_lines()) {
    if (line.contains("channel")) {
      EXPECT_FALSE(answered) << "line after the answer: " << line;
      EXPECT_EQ(line["channel"], 7);
      ASSERT_TRUE(line["message"].is_string());
      lines.push_back(line["message"].get<std::string>());
    } else if (line.value("id", json()) == 1) {
      answered = true;
    }
  }
  for (const auto* stream : {&c.out, &c.err}) {
    auto next = lines.begin();
    for (const auto& wanted : *stream) {
      next = std::find(next, lines.end(), wanted);
      ASSERT_NE(next, lines.end()) << "missing or out of order: " << wanted << " in "
                                   << ::testing::PrintToString(lines);
      ++next;
    }
  }
  for (const auto& unwanted : c.absent) EXPECT_EQ(find_line(lines, unwanted), std::string::npos) << unwanted;
  bool curl_error = std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("curl: (", 0) == 0; });
  EXPECT_EQ(curl_error, c.curl_error) << ::testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallTest,
    ::testing::Values(
        InstallCase{.name = "installs",
                    .script = "echo 'Installing Claude Code…'\necho 'warning: slow disk' >&2\n" + kInstallTool +
                              "printf 'done\\r\\n\\nno line end'\n",
                    .resolves = true,
                    .out = {"Installing Claude Code…", "done", "", "no line end"},
                    .err = {"warning: slow disk"},
                    .installs = true},
        InstallCase{.name = "script_leaves_nothing",
                    .script = "echo 'nothing to see'\n",
                    .out = {"nothing to see"}},
        InstallCase{.name = "script_fails", .script = kInstallTool + "echo oops >&2\nexit 3\n", .err = {"oops"},
                    .installs = true},
        InstallCase{.name = "unreachable", .curl_error = true},
        InstallCase{.name = "unreachable_but_already_installed",
                    .claude_already_there = true,
                    .resolves = true,
                    .curl_error = true},
        InstallCase{.name = "invalid_utf8_ends_that_stream",
                    // Once the forwarder has stopped, the pipe is closed: a later write
                    // to it ends its writer with SIGPIPE, so it runs in a subshell.
                    .script = "printf 'before\\n\\377\\n'\n(printf 'after\\n') || true\n"
                              "echo 'still here' >&2\n" + kInstallTool,
                    .resolves = true,
                    .out = {"before"},
                    .err = {"still here"},
                    .absent = {"after"},
                    .installs = true},
        // The download must not continue over plain http: the script there
        // never runs, so nothing is installed.
        InstallCase{.name = "redirect_to_plain_http_refused",
                    .script = kInstallTool,
                    .redirect_to_http = true,
                    .curl_error = true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
