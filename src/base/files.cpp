/*
 * Joins paths purely as text and overwrites files in place: the old content is gone once the open
 * succeeds, before anything new is written.
 */
#include "base/files.hpp"

#include <cerrno>

#include "base/process.hpp"
#include "base/unique_fd.hpp"

namespace kelvara_vort::base {

std::string join_path(std::string_view base, std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  if (base.empty()) return std::string(name);
  std::string joined(base);
  if (joined.back() != '/') joined.push_back('/');
  joined += name;
  return joined;
}

Result<> write_whole_file(const std::string& path, std::string_view content) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | kOpenFlags, 0666);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return Failure::from_errno(errno);
  UniqueFd fd(raw);
  if (auto written = write_all(fd.get(), content.data(), content.size()); !written) return written;
  // Ownership is given up first, so the destructor cannot close the number again; the earlier
  // return leaves closing to it.
  if (::close(fd.release()) != 0) return Failure::from_errno(errno);
  return {};
}

}  // namespace kelvara_vort::base
