// The script that claude_login_terminal hands to a terminal window: it runs
// the tool's own sign-in with the terminal as its standard streams.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelvara_vort::claude {

inline constexpr std::string_view kSignInScriptName = "vort-claude-prihlaseni.command";

// The script's text for the tool at `tool_path` (raw bytes; shown to the shell
// as text, with invalid UTF-8 replaced by U+FFFD, single-quoted).
std::string sign_in_script_text(std::string_view tool_path);

// The folder the script goes to, always by its full path: TMPDIR when it is
// set (and not empty; a relative one below the working folder), otherwise
// /tmp. A terminal hands the script's path to /bin/sh as its first word, and
// a relative path beginning with a dash ("-tmp/…") would be read as options:
// the terminal would show a shell's complaint and the sign-in never run.
// Fails with getcwd's errno when a relative TMPDIR cannot be made full.
[[nodiscard]] base::Result<std::string> sign_in_script_folder();

// Writes `text` as the executable file `name` (mode 0700) in `folder` and
// returns its path; fails with the errno of the step that failed.
//
// The folder is usually shared (/tmp) and the name is fixed, so whatever sits
// at that path may have been put there by someone else. Nothing there is
// opened or followed: the text goes to a fresh file under a unique name in
// the same folder, created exclusively and without following links, private
// from the start, and that file is renamed over the name. A link planted at
// the name is replaced, never written through; an entry that cannot be
// replaced (a folder, someone else's file in a sticky folder) fails.
[[nodiscard]] base::Result<std::string> write_private_script(const std::string& folder, std::string_view name,
                                                             std::string_view text);

}  // namespace kelvara_vort::claude
