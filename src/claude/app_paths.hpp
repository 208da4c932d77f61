// Where the application keeps its working files, and what commands that need
// the application are handed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "claude/deployment.hpp"
#include "claude/run_tap.hpp"

namespace kelvara_vort::claude {

// The per-user application data folder named `app_id`:
// $XDG_DATA_HOME/<app_id> when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/<app_id>; nothing when neither is known.
std::optional<std::string> app_data_folder(std::string_view app_id);

// The per-user cache folder named `app_id`, by the same rule with
// XDG_CACHE_HOME and $HOME/.cache. What is in it may be thrown away.
std::optional<std::string> app_cache_folder(std::string_view app_id);

// What the front end hands to claude_run: the data folder, resolved on each
// use, the agency's MCP endpoint, and the developer build's recorder of runs
// (empty everywhere else).
struct AppHandle {
  std::function<std::optional<std::string>()> data_folder;
  std::string mcp_url;
  RunTaps tap_runs = {};

  static AppHandle of(const Deployment& deployment) {
    return {[id = deployment.app_id] { return app_data_folder(id); }, deployment.mcp_url};
  }
};

}  // namespace kelvara_vort::claude
