/*
 * Checks the path from a tool's location to a script that a user can open to sign in. Text is
 * quoted for the shell, put into the install command or the script, and the script is written
 * under a fixed name into a temporary folder. Quoting is tested against the real /bin/sh, and
 * writing against real files, links and folders. Some tests change TMPDIR or the umask, which
 * belong to the whole process, and put them back afterwards.
 */
#include "claude/sign_in_script.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "base/process.hpp"
#include "base/shell_quote.hpp"
#include "claude/install.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kelvara_vort::base;
using namespace kelvara_vort::claude;
using vort_test::TempDir;

// What /bin/sh makes of `word` as one argument of printf.
std::string shell_reads(const std::string& word) {
  ChildCommand command;
  command.program = "/bin/sh";
  // %s without a newline prints the argument's bytes as they are, so the output can be compared
  // directly with the input.
  command.args = {"-c", "printf %s " + word};
  command.stdin_mode = Stdio::Null;
  command.stdout_mode = Stdio::Pipe;
  auto child = Child::spawn(command);
  // A marker instead of an empty result, so a shell that did not start cannot pass for one that
  // read an empty word.
  if (!child) return "<no shell>";
  UniqueFd out = child->take_stdout();
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(out.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  // Waiting comes after reading to the end: a child blocked on a full pipe would never exit.
  child->wait();
  return text;
}

TEST(ShellQuote, TheShellReadsBackTheSameBytes) {
  // The samples would change or run something if quoting leaked: command substitution, a variable,
  // a glob, separators. The lone \xFF shows that bytes which are not UTF-8 survive as well.
  for (std::string text : {"", "plain", "a'b", "'", "''x''", "$(touch /nonexistent) `id` $HOME \\ \" ; | & *",
                           "line\nbreak", "Přihlášení \xFF"}) {
    EXPECT_EQ(shell_reads(shell_quote(text)), text) << shell_quote(text);
  }
  // A single quote cannot be escaped inside single quotes, so the text is closed, \' is added, and
  // the quotes open again. The round trip accepts any equivalent form; this line fixes the exact
  // one.
  EXPECT_EQ(shell_quote("a'b"), "'a'\\''b'");
}

TEST(InstallCommandLine, FetchesOverHttpsOnlyAndPipesIntoBash) {
  // "=https" allows that protocol and no other, and -f keeps the body of an HTTP error page from
  // reaching bash.
  EXPECT_EQ(install_command_line("https://claude.ai/install.sh"),
            "curl --proto '=https' --tlsv1.2 -fsSL 'https://claude.ai/install.sh' | bash");
}

TEST(SignInScriptText, ExactBytesWithTheToolPathQuoted) {
  const std::string tail =
      " auth login --claudeai\n"
      "echo\n"
      "echo 'Hotovo. Okno zavři a vrať se do VORTu.'\n";
  const std::string head =
      "#!/bin/sh\n"
      "clear\n"
      "echo 'Přihlášení ke Claude pro Kelvara VORT'\n"
      "echo\n";
  // Unquoted, the apostrophe in a'b would open a string that swallows the rest of the script.
  EXPECT_EQ(sign_in_script_text("/Users/a'b/.local/bin/claude"),
            head + "'/Users/a'\\''b/.local/bin/claude'" + tail);
  // A path that is not UTF-8 is shown as text: the bad byte becomes U+FFFD.
  EXPECT_EQ(sign_in_script_text("/home/\xFF/claude"), head + "'/home/\xEF\xBF\xBD/claude'" + tail);
}

// Whatever TMPDIR holds, the script's folder is a full path.
TEST(SignInScriptFolder, AlwaysAFullPath) {
  const char* saved = std::getenv("TMPDIR");
  // Copied before the loop because setenv() may invalidate the pointer from getenv(). Afterwards
  // `saved` only tells whether the variable was set.
  const std::string restore = saved ? saved : "";
  const std::string cwd = std::filesystem::current_path().string();
  // Relative values are put behind the current folder without being tidied, so "./x" keeps its
  // "/./". For "-tmp" the full path also means that no command can take it for an option.
  struct Case {
    const char* tmpdir;  // null: unset
    std::string folder;
  } cases[] = {
      {nullptr, "/tmp"},       {"", "/tmp"},     {"/var/tmp", "/var/tmp"},
      {"-tmp", cwd + "/-tmp"}, {"a b", cwd + "/a b"}, {"./x", cwd + "/./x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
    if (c.tmpdir) {
      ::setenv("TMPDIR", c.tmpdir, 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    auto folder = sign_in_script_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, c.folder);
  }
  if (saved) {
    ::setenv("TMPDIR", restore.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  // lstat() does not follow links, so a symlink left at the path shows its own type and fails the
  // S_IFREG comparison. 0 stands for a path that cannot be examined.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What may already sit at the script's path in a shared folder.
enum class Planted { Nothing, OldScript, LinkToFile, DanglingLink, Folder };

struct WriteCase {
  const char* name;
  Planted planted;
  bool succeeds;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WritePrivateScript : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WritePrivateScript, ReplacesWhateverIsThereWithoutWritingThroughIt) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string folder = dir / "tmp";
  const std::string elsewhere = dir / "elsewhere";
  vort_test::make_dirs(folder);
  vort_test::make_dirs(elsewhere);
  const std::string path = folder + "/vort-claude-prihlaseni.command";
  const std::string target = elsewhere + "/target";
  switch (c.planted) {
    case Planted::Nothing:
      break;
    case Planted::OldScript:
      // Longer than the new text and with wider permissions, so leftover bytes or an inherited
      // mode would both show.
      vort_test::write_file(path, "old and longer than the new text, surely it is\n", 0666);
      break;
    case Planted::LinkToFile:
      vort_test::write_file(target, "not yours\n", 0644);
      // Writing through the link would change the target, which is read back at the end.
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
      break;
    case Planted::DanglingLink:
      // Opening the path for creation in the ordinary way would follow the link and create the
      // target.
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
      break;
    case Planted::Folder:
      vort_test::make_dirs(path);
      break;
  }
  // The umask may take any bit away at creation; the script must still end
  // up 0700.
  mode_t old_mask = ::umask(0777);
  // The mask is restored before the checks, since a failed ASSERT returns from the test at once.
  auto written = write_private_script(folder, kSignInScriptName, "#!/bin/sh\necho hi\n");
  ::umask(old_mask);

  if (!c.succeeds) {
    EXPECT_FALSE(written);
    // The listing holds the planted folder's name and nothing more, so a failed attempt cleans up
    // after itself.
    EXPECT_EQ(entries(folder), std::vector<std::string>{"vort-claude-prihlaseni.command"}) << "temporary file left";
    return;
  }
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, path);
  EXPECT_EQ(mode_of(path), S_IFREG | 0700);
  EXPECT_EQ(vort_test::read_file(path), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(entries(folder), std::vector<std::string>{"vort-claude-prihlaseni.command"});
  if (c.planted == Planted::LinkToFile) {
    EXPECT_EQ(vort_test::read_file(target), "not yours\n");
  }
  if (c.planted == Planted::DanglingLink) {
    EXPECT_FALSE(vort_test::exists(target));
  }
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores, without repeats.
INSTANTIATE_TEST_SUITE_P(Cases, WritePrivateScript,
                         ::testing::Values(WriteCase{"fresh", Planted::Nothing, true},
                                           WriteCase{"old_script", Planted::OldScript, true},
                                           WriteCase{"link_to_a_file", Planted::LinkToFile, true},
                                           WriteCase{"dangling_link", Planted::DanglingLink, true},
                                           WriteCase{"folder", Planted::Folder, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WritePrivateScriptFolder, MissingFolderFails) {
  TempDir dir;
  auto written = write_private_script(dir / "missing", kSignInScriptName, "x");
  ASSERT_FALSE(written);
  // The folder is not created on demand; the system's error code reaches the caller.
  EXPECT_EQ(written.failure().error, ENOENT);
}

TEST(WritePrivateScriptFolder, TrailingSlashOfTheFolderIsNotDoubled) {
  TempDir dir;
  auto written = write_private_script(dir.path() + "/", kSignInScriptName, "x");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, dir.path() + "/vort-claude-prihlaseni.command");
}

}  // namespace
