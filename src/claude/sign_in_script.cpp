#include "claude/sign_in_script.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/shell_quote.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace kelvara_vort::claude {

std::string sign_in_script_text(std::string_view tool_path) {
  std::string text =
      "#!/bin/sh\n"
      "clear\n"
      "echo 'Přihlášení ke Claude pro Kelvara VORT'\n"
      "echo\n";
  text += base::shell_quote(base::utf8_lossy(tool_path));
  text +=
      " auth login --claudeai\n"
      "echo\n"
      "echo 'Hotovo. Okno zavři a vrať se do VORTu.'\n";
  return text;
}

base::Result<std::string> sign_in_script_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR names no folder; joining it would put the script in the
  // working folder or at the root.
  if (!tmpdir || !*tmpdir) return std::string("/tmp");
  if (*tmpdir == '/') return std::string(tmpdir);
  std::vector<char> cwd(PATH_MAX);
  if (!::getcwd(cwd.data(), cwd.size())) return base::Failure::from_errno(errno);
  return base::join_path(cwd.data(), tmpdir);
}

namespace {

// 64 random bits as hex: the name must not be guessable ahead of time, or
// someone could keep planting entries there (O_EXCL still keeps us safe, but
// we would never get a file).
std::string random_suffix() {
  std::random_device source;
  std::uint64_t bits = (std::uint64_t{source()} << 32) ^ source();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string suffix;
  for (int i = 0; i < 16; ++i, bits >>= 4) suffix.push_back(kDigits[bits & 0xF]);
  return suffix;
}

}  // namespace

base::Result<std::string> write_private_script(const std::string& folder, std::string_view name,
                                               std::string_view text) {
  const std::string path = base::join_path(folder, name);

  std::string temp;
  base::UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temp = path + "." + random_suffix();
    // O_EXCL refuses any existing entry, a link included; O_NOFOLLOW says so
    // once more. The mode is 0700 from creation on (the umask may take bits
    // away, never add them; fchmod below puts back what it took).
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | base::kOpenFlags, 0700));
    if (!fd && errno != EEXIST) return base::Failure::from_errno(errno);
  }
  if (!fd) return base::Failure::from_errno(EEXIST);

  int error = 0;
  if (::fchmod(fd.get(), 0700) != 0) {
    error = errno;
  } else if (auto written = base::write_all(fd.get(), text.data(), text.size()); !written) {
    error = written.failure().error;
  }
  // close() reports late write errors of some file systems.
  if (::close(fd.release()) != 0 && error == 0) error = errno;
  // rename() replaces the entry at `path` itself, whatever it is, and never
  // writes through a link found there.
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return base::Failure::from_errno(error);
  }
  return path;
}

}  // namespace kelvara_vort::claude
