// What the real-tool tests share: the tool version under test, a throwaway
// home with that tool at ~/.local/bin/claude, the suite's own vort-bridge
// started in it with a clean, offline environment, and the loopback
// stand-ins for the model API and the MCP server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process.hpp"
#include "support/bridge_process.hpp"
#include "support/temp_dir.hpp"

namespace vort_realtool {

using nlohmann::json;
using vort_test::BridgeProcess;

// The MCP endpoint compiled into the suite's bridge.
inline constexpr int kMcpPort = VORT_REALTOOL_MCP_PORT;

// The version under test: VORT_REALTOOL_VERSION when set (scripts/
// check-tool-version), else the pinned one.
std::string tool_version();
// Its executable in the cache, as scripts/fetch-claude-tool leaves it; empty
// (with a failure recorded in the current test) when it is not installed.
std::string tool_executable();

// A throwaway home with the real tool linked as ~/.local/bin/claude, where
// the locator looks first.
class ToolHome {
 public:
  ToolHome();

  const vort_test::BridgeSandbox& sandbox() const { return sandbox_; }
  std::string path(const std::string& name) const { return dir_ / name; }

  // The suite's vort-bridge in this home. Its environment is the test's own
  // with every variable that could steer the tool (API keys, base URLs,
  // proxies, CA bundles, Node and Claude settings) removed, the tool's
  // telemetry, error reports, updater and other outside traffic switched off,
  // and `env` on top.
  std::unique_ptr<BridgeProcess> start_bridge(std::vector<std::pair<std::string, std::string>> env = {}) const;

  // Processes still running with this home (other than `except`): the tool
  // and anything it started.
  std::vector<pid_t> processes_left(pid_t except = -1) const;

 private:
  vort_test::TempDir dir_;
  vort_test::BridgeSandbox sandbox_;
};

// The model-API and MCP stand-ins (standins.py), alive as long as this object.
class StandIns {
 public:
  // `script` is the model's scripted replies ({"turns": [...]}, see
  // standins.py); the MCP stand-in accepts only "Bearer <token>".
  StandIns(const std::string& folder, const json& script, const std::string& token);
  ~StandIns();
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  bool ok() const { return model_port_ > 0; }
  // ANTHROPIC_BASE_URL for the tool.
  std::string model_url() const { return "http://127.0.0.1:" + std::to_string(model_port_); }
  // The environment that points the tool at the model stand-in.
  std::vector<std::pair<std::string, std::string>> tool_env(const std::string& api_key = "sk-ant-standin-key") const;

  std::vector<json> model_requests() const;
  std::vector<json> mcp_requests() const;

 private:
  std::string record_;
  std::optional<kelvara_vort::base::Child> child_;
  int model_port_ = 0;
};

// Waits until `done()` holds, polling; false on timeout.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace vort_realtool
