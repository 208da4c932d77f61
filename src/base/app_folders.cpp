#include "base/app_folders.hpp"

#include <cstdlib>

namespace kelvara_vort::base {

namespace {

// The freedesktop base-directory rule: the variable when it holds an absolute
// path (a relative one is to be ignored), else the folder below HOME.
std::optional<std::string> user_folder(const char* variable, const char* below_home, std::string_view app_id) {
  const std::string id(app_id);
  if (const char* xdg = std::getenv(variable); xdg && xdg[0] == '/') {
    return std::string(xdg) + "/" + id;
  }
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    return std::string(home) + "/" + below_home + "/" + id;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> app_data_folder(std::string_view app_id) {
  return user_folder("XDG_DATA_HOME", ".local/share", app_id);
}

std::optional<std::string> app_cache_folder(std::string_view app_id) {
  return user_folder("XDG_CACHE_HOME", ".cache", app_id);
}

}  // namespace kelvara_vort::base
