#include "claude/app_paths.hpp"

#include <cstdlib>

#include "kelvara_vort/settings.hpp"

namespace kelvara_vort::claude {

std::optional<std::string> default_app_data_folder() {
  const std::string id(settings::identifier);
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::string(xdg) + "/" + id;
  }
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    return std::string(home) + "/.local/share/" + id;
  }
  return std::nullopt;
}

}  // namespace kelvara_vort::claude
