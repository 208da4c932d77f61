/*
 * Builds the data folder's path from the environment, read anew on each call, without creating the
 * folder or checking that it exists.
 */
#include "claude/app_paths.hpp"

#include <cstdlib>

namespace kelvara_vort::claude {

std::optional<std::string> app_data_folder(std::string_view app_id) {
  const std::string id(app_id);
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::string(xdg) + "/" + id;
  }
  // An empty HOME would give a path under the root, so it counts as unset.
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    return std::string(home) + "/.local/share/" + id;
  }
  return std::nullopt;
}

}  // namespace kelvara_vort::claude
