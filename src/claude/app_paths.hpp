// Where the application keeps its working files.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kelvara_vort::claude {

// The per-user application data folder for the identifier cz.kelvara.vort:
// $XDG_DATA_HOME/cz.kelvara.vort when XDG_DATA_HOME is an absolute path,
// else $HOME/.local/share/cz.kelvara.vort; nothing when neither is known.
std::optional<std::string> default_app_data_folder();

// What the front end hands to commands that need the application: today only
// the data folder, resolved on each use.
struct AppHandle {
  std::function<std::optional<std::string>()> data_folder = default_app_data_folder;
};

}  // namespace kelvara_vort::claude
