// The seven command names the page may call, matched byte for byte.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace kelvara_vort::shell {

inline constexpr std::array<std::string_view, 7> kCommandNames = {
    "claude_status", "claude_install", "claude_login", "claude_login_terminal",
    "claude_login_cancel", "claude_run", "claude_cancel"};

inline bool is_command_name(std::string_view name) {
  return std::find(kCommandNames.begin(), kCommandNames.end(), name) != kCommandNames.end();
}

}  // namespace kelvara_vort::shell
