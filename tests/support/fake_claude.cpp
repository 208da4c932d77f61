#include "support/fake_claude.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.hpp"

namespace vort_test {

const char* const kFakeClaudeDefaultBody = R"SH(
case "$1" in
  --version) echo "2.1.0 (Claude Code)" ;;
  auth)
    if [ "$2" = status ]; then
      echo '{"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"pro"}'
    fi ;;
  -p)
    record_stdin
    echo '{"type":"result","subtype":"success"}' ;;
esac
)SH";

void write_fake_claude(const std::string& path, const std::string& body) {
  make_dirs(std::filesystem::path(path).parent_path().string());
  std::string script = R"SH(#!/bin/sh
if [ -n "$FAKE_CLAUDE_LOG" ]; then
  fake_dir="$FAKE_CLAUDE_LOG/$$"
  mkdir -p "$fake_dir"
  printf '%s\0' "$@" > "$fake_dir/args"
  env -0 > "$fake_dir/env"
  pwd > "$fake_dir/cwd"
else
  fake_dir=/dev/null/nowhere
fi
record_stdin() { cat > "$fake_dir/stdin"; }
)SH";
  script += body;
  script += "\n";
  write_file(path, script, 0755);
}

namespace {
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}
}  // namespace

std::vector<Invocation> recorded_invocations(const std::string& log_dir) {
  namespace fs = std::filesystem;
  std::vector<std::pair<fs::file_time_type, Invocation>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(log_dir, ec)) {
    if (!entry.is_directory()) continue;
    Invocation inv;
    inv.pid = entry.path().filename().string();
    std::string dir = entry.path().string();
    inv.args = split_nul(read_file(dir + "/args"));
    for (const auto& kv : split_nul(read_file(dir + "/env"))) {
      auto eq = kv.find('=');
      if (eq != std::string::npos) inv.env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    inv.cwd = read_file(dir + "/cwd");
    if (!inv.cwd.empty() && inv.cwd.back() == '\n') inv.cwd.pop_back();
    inv.stdin_text = read_file(dir + "/stdin");
    found.emplace_back(fs::last_write_time(dir + "/args", ec), std::move(inv));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Invocation> result;
  for (auto& [t, inv] : found) result.push_back(std::move(inv));
  return result;
}

}  // namespace vort_test
