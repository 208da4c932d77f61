#include "claude/files.hpp"

#include <fcntl.h>

#include "claude/process.hpp"
#include "claude/unique_fd.hpp"

namespace kelvara_vort::claude {

bool write_whole_file(const std::string& path, std::string_view content) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return false;
  UniqueFd fd(raw);
  if (!write_all(fd.get(), content.data(), content.size())) return false;
  // close() can report a failed deferred write (NFS, a full disk).
  return ::close(fd.release()) == 0;
}

}  // namespace kelvara_vort::claude
