/*
 * Finds the `claude` executable and builds the PATH for child commands. One LocatorEnv snapshot
 * feeds both halves: locate_claude() tests fixed folders and PATH entries with stat() and asks a
 * login shell only when none matches, while child_command() puts the program's own folder ahead of
 * the inherited PATH. Nothing is kept between calls, so each search sees the disk as it is then.
 */
#include "claude/locator.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/files.hpp"
#include "base/utf8.hpp"

namespace kelvara_vort::claude {

// An unset variable stays nullopt, while one set to "" is kept as an empty string. If the working
// folder's name does not fit the buffer, getcwd() fails and `cwd` stays empty, which leaves
// relative candidates relative.
LocatorEnv LocatorEnv::from_process() {
  LocatorEnv env;
  if (const char* home = std::getenv("HOME")) env.home = home;
  if (const char* path = std::getenv("PATH")) env.path = path;
  if (const char* shell = std::getenv("SHELL"); shell && base::is_valid_utf8(shell)) env.shell = shell;
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer)) env.cwd = buffer;
  return env;
}

std::vector<std::string> split_search_path(std::string_view path) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = path.find(':', start);
    // For the last entry `colon` is npos, and substr() cuts the huge count to what is left. "a::b"
    // gives "a", "", "b"; an empty value gives one empty entry.
    entries.emplace_back(path.substr(start, colon - start));
    if (colon == std::string_view::npos) return entries;
    start = colon + 1;
  }
}

namespace {

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The -i and -l flags make the shell read the user's startup files, which may extend PATH. Those
// files can print text of their own, so lines that do not start with "/" are skipped, as is an
// alias definition.
std::optional<std::string> ask_login_shell(const LocatorEnv& env) {
  base::ChildCommand command;
  command.program = env.shell.value_or("/bin/zsh");
  command.args = {"-ilc", "command -v claude"};
  command.stdin_mode = base::Stdio::Null;
  command.stderr_mode = base::Stdio::Null;
  auto captured = base::capture_stdout(std::move(command));
  if (!captured) return std::nullopt;

  std::string text = base::utf8_lossy(captured->out);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '/') {
      std::string candidate(base::trim_unicode_space(line));
      if (is_regular_file(candidate)) return candidate;
      return std::nullopt;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> claude_candidates(const LocatorEnv& env) {
  std::vector<std::string> candidates;
  if (env.home) {
    candidates.push_back(base::join_path(base::join_path(base::join_path(*env.home, ".local"), "bin"), "claude"));
    candidates.push_back(base::join_path(base::join_path(base::join_path(*env.home, ".claude"), "local"), "claude"));
    candidates.push_back(base::join_path(base::join_path(base::join_path(*env.home, ".npm-global"), "bin"), "claude"));
  }
  candidates.emplace_back("/opt/homebrew/bin/claude");
  candidates.emplace_back("/usr/local/bin/claude");
  if (env.path) {
    for (const auto& entry : split_search_path(*env.path)) candidates.push_back(base::join_path(entry, "claude"));
  }
  return candidates;
}

std::optional<std::string> locate_claude(const LocatorEnv& env) {
  for (auto& candidate : claude_candidates(env)) {
    if (candidate.front() != '/' && !env.cwd.empty()) candidate = base::join_path(env.cwd, candidate);
    if (is_regular_file(candidate)) return candidate;
  }
  return ask_login_shell(env);
}

std::optional<std::string> child_path(const std::string& program, const LocatorEnv& env) {
  std::vector<std::string> folders;
  if (auto slash = program.rfind('/'); slash != std::string::npos) {
    // "/bin/bash" gives "/bin". For "/claude" the cut would leave an empty entry, which means the
    // working folder, so the root is named outright.
    folders.push_back(slash == 0 ? "/" : program.substr(0, slash));
  }
  if (env.home) folders.push_back(base::join_path(base::join_path(*env.home, ".local"), "bin"));
  folders.emplace_back("/opt/homebrew/bin");
  folders.emplace_back("/usr/local/bin");
  if (env.path) {
    for (auto& entry : split_search_path(*env.path)) folders.push_back(std::move(entry));
  }
  std::string joined;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // PATH has no way to escape ":", so such a folder would be read as two. Split entries cannot
    // contain one; only the program's folder or HOME can.
    if (folders[i].find(':') != std::string::npos) return std::nullopt;
    if (i) joined.push_back(':');
    joined += folders[i];
  }
  return joined;
}

base::ChildCommand child_command(const std::string& program, const LocatorEnv& env) {
  base::ChildCommand command;
  command.program = program;
  if (auto path = child_path(program, env)) command.set_env("PATH", *path);
  return command;
}

}  // namespace kelvara_vort::claude
