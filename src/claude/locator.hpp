// Finding the `claude` executable, and preparing child commands with a PATH
// that reaches the usual tool folders.
//
// Both are stateless and safe to call from any thread at once. The locator
// blocks: one stat() per candidate, and as a last resort the user's login
// shell, waited for without a time limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"

namespace kelvara_vort::claude {

// The variables the locator and the builder read, taken once from the
// process environment (or made up by a test).
struct LocatorEnv {
  std::optional<std::string> home;   // HOME, raw bytes
  std::optional<std::string> path;   // PATH, raw bytes
  std::optional<std::string> shell;  // SHELL, only when valid UTF-8
  std::string cwd;                   // to make a relative candidate absolute

  static LocatorEnv from_process();
};

// The entries of a PATH value, in order; an empty one (which means the
// working folder) stays, for the caller to decide about.
std::vector<std::string> split_search_path(std::string_view path);

// The places tested, in order: ~/.local/bin/claude, ~/.claude/local/claude,
// ~/.npm-global/bin/claude (with HOME), /opt/homebrew/bin/claude,
// /usr/local/bin/claude, then every PATH entry joined with "claude".
// Duplicates stay.
std::vector<std::string> claude_candidates(const LocatorEnv& env);

// The first candidate that is a regular file (following symbolic links; the
// execute bit is not looked at), else the first "/" line that the login shell
// prints for `command -v claude`, if that is a regular file. A candidate from
// an empty PATH entry is made absolute against `env.cwd`, since runs start
// the tool in another working folder.
std::optional<std::string> locate_claude(const LocatorEnv& env);
inline std::optional<std::string> locate_claude() { return locate_claude(LocatorEnv::from_process()); }

// A command for `program` whose environment differs from ours only in PATH:
// the program's folder, ~/.local/bin, /opt/homebrew/bin, /usr/local/bin, then
// our PATH. If a folder contains ":" the PATH is left as inherited.
base::ChildCommand child_command(const std::string& program, const LocatorEnv& env);
inline base::ChildCommand child_command(const std::string& program) {
  return child_command(program, LocatorEnv::from_process());
}

// The PATH value child_command() sets, or nothing when it leaves it inherited.
std::optional<std::string> child_path(const std::string& program, const LocatorEnv& env);

}  // namespace kelvara_vort::claude
