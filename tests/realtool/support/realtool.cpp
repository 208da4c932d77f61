#include "support/realtool.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vort_realtool {

namespace base = kelvara_vort::base;
using namespace std::chrono_literals;

std::string tool_version() {
  const char* chosen = std::getenv("VORT_REALTOOL_VERSION");
  return chosen && *chosen ? chosen : VORT_REALTOOL_PIN;
}

std::string tool_executable() {
  std::string path = std::string(VORT_REALTOOL_CACHE) + "/" + tool_version() + "/claude";
  if (::access(path.c_str(), X_OK) != 0) {
    ADD_FAILURE() << "Claude Code " << tool_version() << " is not installed at " << path
                  << ": the realtool.fetch_tool test installs it (scripts/fetch-claude-tool --cache "
                  << VORT_REALTOOL_CACHE << "); run the suite through CTest, label realtool";
    return {};
  }
  return path;
}

ToolHome::ToolHome() : sandbox_(dir_.path()) {
  std::string tool = tool_executable();
  if (tool.empty()) return;
  vort_test::make_dirs(sandbox_.home + "/.local/bin");
  std::error_code error;
  std::filesystem::create_symlink(tool, sandbox_.claude_path(), error);
  EXPECT_FALSE(error) << "cannot link the tool into the test home: " << error.message();
}

namespace {

// Variables of the test's own environment that must not reach the tool: they
// would give it credentials, another endpoint, a proxy, other certificates
// (NODE_EXTRA_CA_CERTS among them) or other settings than the test chose.
bool steers_the_tool(const std::string& name) {
  static const char* const prefixes[] = {"ANTHROPIC_", "CLAUDE", "NODE_", "npm_", "OTEL_", "MCP_",
                                         "DISABLE_", "VORT_", "AWS_", "GOOGLE_", "CLOUD_ML_", "BUN_"};
  for (const char* prefix : prefixes) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("proxy") != std::string::npos || lower == "ssl_cert_file" || lower == "ssl_cert_dir";
}

}  // namespace

std::unique_ptr<BridgeProcess> ToolHome::start_bridge(std::vector<std::pair<std::string, std::string>> env) const {
  std::vector<std::string> unset;
  for (char** entry = environ; *entry; ++entry) {
    std::string name(*entry, std::strchr(*entry, '=') ? std::strchr(*entry, '=') : *entry + std::strlen(*entry));
    if (steers_the_tool(name)) unset.push_back(name);
  }
  std::vector<std::pair<std::string, std::string>> all = {
      {"DISABLE_TELEMETRY", "1"},
      {"DISABLE_ERROR_REPORTING", "1"},
      {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
      {"DISABLE_AUTOUPDATER", "1"},
  };
  for (auto& item : env) all.push_back(std::move(item));
  // A name both removed and set would be removed after being set.
  std::erase_if(unset, [&](const std::string& name) {
    return std::any_of(all.begin(), all.end(), [&](const auto& item) { return item.first == name; });
  });
  return std::make_unique<BridgeProcess>(sandbox_, std::move(all), std::move(unset), VORT_REALTOOL_BRIDGE);
}

std::vector<pid_t> ToolHome::processes_left(pid_t except) const {
  std::vector<pid_t> found;
  std::string marker = "HOME=" + sandbox_.home;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == except || pid == ::getpid()) continue;
    std::ifstream in("/proc/" + std::string(entry->d_name) + "/environ", std::ios::binary);
    std::string variable;
    while (std::getline(in, variable, '\0')) {
      if (variable == marker) {
        // A zombie has exited; only its parent's wait is missing.
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text;
        std::getline(stat, text);
        auto close = text.rfind(')');
        if (close == std::string::npos || text.compare(close + 2, 1, "Z") != 0) {
          found.push_back(static_cast<pid_t>(pid));
        }
        break;
      }
    }
  }
  ::closedir(proc);
  return found;
}

StandIns::StandIns(const std::string& folder, const json& script, const std::string& token)
    : record_(folder + "/records") {
  vort_test::make_dirs(folder);
  std::string script_path = folder + "/script.json";
  vort_test::write_file(script_path, script.dump());

  base::ChildCommand command;
  command.program = VORT_REALTOOL_PYTHON;
  command.args = {VORT_REALTOOL_STANDINS, "--record", record_, "--script", script_path,
                  "--mcp-port", std::to_string(kMcpPort), "--token", token};
  command.stdin_mode = base::Stdio::Pipe;
  command.stdout_mode = base::Stdio::Pipe;
  auto spawned = base::Child::spawn(command);
  if (!spawned) {
    ADD_FAILURE() << "cannot start the stand-ins (" << VORT_REALTOOL_PYTHON << "): errno " << spawned.failure().error;
    return;
  }
  child_.emplace(std::move(*spawned));
  // The first line tells the ports, once both servers listen.
  auto out = child_->take_stdout();
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out.get(), POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[512];
    ssize_t n = ::read(out.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  json ports = json::parse(line.substr(0, line.find('\n')), nullptr, false);
  if (!ports.is_object() || !ports.contains("model_port")) {
    ADD_FAILURE() << "the stand-ins did not start: " << line;
    return;
  }
  model_port_ = ports["model_port"].get<int>();
}

StandIns::~StandIns() {
  if (child_) {
    // Records are written line by line, so nothing is lost by not asking nicely.
    child_->kill();
    child_->wait();
  }
}

std::vector<std::pair<std::string, std::string>> StandIns::tool_env(const std::string& api_key) const {
  return {{"ANTHROPIC_BASE_URL", model_url()}, {"ANTHROPIC_API_KEY", api_key}};
}

namespace {

std::vector<json> read_records(const std::string& path) {
  std::vector<json> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    json value = json::parse(line, nullptr, false);
    if (!value.is_discarded()) records.push_back(std::move(value));
  }
  return records;
}

}  // namespace

std::vector<json> StandIns::model_requests() const { return read_records(record_ + "/model.jsonl"); }
std::vector<json> StandIns::mcp_requests() const { return read_records(record_ + "/mcp.jsonl"); }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace vort_realtool
