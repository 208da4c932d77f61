// The status record of claude_status: is the tool installed, which version,
// is it signed in.
// Never fails towards the page: every problem becomes a field value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "claude/answer.hpp"
#include "claude/locator.hpp"

namespace kelvara_vort::claude {

// What the two queries produced; a missing value means the query could not
// be started or waited for.
struct StatusQueries {
  std::optional<std::string> tool;         // located tool path
  std::optional<base::ExitStatus> version_exit;  // exit of `claude --version`
  std::string version_stdout;
  bool auth_ran = false;                   // `claude auth status --json` was waited for
  std::string auth_stdout;
};

// Folds the queries into the status record: compact JSON with the keys
// installed, version, loggedIn, subscription, authMethod, features,
// appVersion, in that order.
std::string status_record(const StatusQueries& queries, std::string_view app_version);

// The command itself, which runs the queries, is in commands.hpp.

}  // namespace kelvara_vort::claude
