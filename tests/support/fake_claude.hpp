// A stand-in for the `claude` tool: a /bin/sh script whose behaviour the test
// writes. Before the test's body runs, the script records each invocation in
// $FAKE_CLAUDE_LOG/<pid>/ (when that variable is set): `args` (NUL-separated),
// `env` (NUL-separated, from env -0) and `cwd`. The body can call
// `record_stdin` to save its standard input to $FAKE_CLAUDE_LOG/<pid>/stdin.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vort_test {

// A body that answers the status queries like a signed-in tool and, as a run,
// records its input and prints one result line. Tests mostly write their own.
extern const char* const kFakeClaudeDefaultBody;

// Writes the script to `path` (mode 0755, parent folders created).
void write_fake_claude(const std::string& path, const std::string& body);

struct Invocation {
  std::string pid;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string cwd;
  std::string stdin_text;  // empty unless the body called record_stdin
};

// The invocations recorded under `log_dir`, oldest first.
std::vector<Invocation> recorded_invocations(const std::string& log_dir);

}  // namespace vort_test
