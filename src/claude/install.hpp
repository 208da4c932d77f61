// The installer's pure part: the shell command line that fetches the
// vendor's install script and runs it.
#pragma once

#include <string>
#include <string_view>

namespace kelvara_vort::claude {

// claude_install's rejections: bash, or one of its two line forwarders,
// could not be started; waiting for it failed; the script failed, or ended
// without leaving a `claude` we can find.
inline constexpr std::string_view kInstallStartFailed = "Instalaci Claude se nepodařilo spustit.";
inline constexpr std::string_view kInstallInterrupted = "Instalace Claude se přerušila.";
inline constexpr std::string_view kInstallFailed =
    "Instalace Claude se nepovedla. Zkontroluj internet a zkus to znovu.";

// curl --proto '=https' --tlsv1.2 -fsSL '<url>' | bash
//
// The downloaded text is run as code, so it must come over a connection
// that cannot be downgraded: https only, also after redirects (--proto), and
// TLS 1.2 or newer. A redirect to plain http fails the download instead; the
// second shell then gets an empty script. The URL is quoted although it is a
// build setting, so that no character of it can change the command line.
std::string install_command_line(std::string_view script_url);

}  // namespace kelvara_vort::claude
