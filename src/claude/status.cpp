#include "claude/status.hpp"

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "claude/commands.hpp"

namespace kelvara_vort::claude {

namespace {

// Runs the tool with `args`: input from /dev/null, standard error discarded,
// standard output captured in full; waits without a time limit.
base::Result<base::Captured> query(const std::string& tool, const LocatorEnv& env, std::vector<std::string> args) {
  base::ChildCommand command = child_command(tool, env);
  command.args = std::move(args);
  command.stdin_mode = base::Stdio::Null;
  command.stderr_mode = base::Stdio::Null;
  return base::capture_stdout(std::move(command));
}

}  // namespace

std::string status_record(const StatusQueries& q, std::string_view app_version) {
  nlohmann::ordered_json record;
  const bool installed = q.tool && q.version_exit && q.version_exit->success();
  record["installed"] = installed;
  record["version"] = nullptr;
  record["loggedIn"] = false;
  record["subscription"] = nullptr;
  record["authMethod"] = nullptr;
  record["features"] = {"studio", "login_terminal"};
  record["appVersion"] = std::string(app_version);
  if (installed) {
    record["version"] = std::string(base::trim_unicode_space(base::utf8_lossy(q.version_stdout)));
    if (q.auth_ran) {
      // Exactly one JSON document; trailing JSON white space is fine, any
      // other trailing text makes the report invalid.
      auto report = nlohmann::json::parse(q.auth_stdout, nullptr, /*allow_exceptions=*/false);
      if (report.is_object()) {
        if (auto it = report.find("loggedIn"); it != report.end() && it->is_boolean()) {
          record["loggedIn"] = it->get<bool>();
        }
        if (auto it = report.find("subscriptionType"); it != report.end() && it->is_string()) {
          record["subscription"] = it->get<std::string>();
        }
        if (auto it = report.find("authMethod"); it != report.end() && it->is_string()) {
          record["authMethod"] = it->get<std::string>();
        }
      }
    }
  }
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Answer claude_status(std::string_view app_version, const LocatorEnv& env) {
  StatusQueries q;
  q.tool = locate_claude(env);
  if (q.tool) {
    if (auto version = query(*q.tool, env, {"--version"})) {
      q.version_exit = version->exit;
      q.version_stdout = std::move(version->out);
    }
    if (q.version_exit && q.version_exit->success()) {
      if (auto auth = query(*q.tool, env, {"auth", "status", "--json"})) {
        q.auth_ran = true;
        q.auth_stdout = std::move(auth->out);
      }
    }
  }
  return Answer::resolve(status_record(q, app_version));
}

}  // namespace kelvara_vort::claude
