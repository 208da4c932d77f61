// What the sign-in commands tell the page: their rejections and the last
// message of every in-window sign-in.
#pragma once

#include <string_view>

namespace kelvara_vort::claude {

// claude_login and claude_login_terminal: the locator found no tool.
inline constexpr std::string_view kSignInToolMissing = "Claude Code v počítači není. Nejdřív ho nainstaluj.";
// claude_login: the tool's sign-in could not be started.
inline constexpr std::string_view kSignInStartFailed = "Přihlášení ke Claude se nepodařilo spustit.";
// claude_login_terminal: the script could not be written or the terminal not
// opened; the customer can still type the command into one.
inline constexpr std::string_view kTerminalFailed =
    "Terminál se nepodařilo otevřít. Otevři ho sám a napiš: claude auth login";
// The last message of every in-application sign-in, sent whatever its end.
// It says only that the attempt is over; the status says how it went.
inline constexpr std::string_view kLoginDoneMarker = "__vort_login_done__";

}  // namespace kelvara_vort::claude
