// The per-user folders an application keeps its files in, by the
// freedesktop base-directory rule, so that the runs' folder and the web
// view's data and caches land beside each other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvara_vort::base {

// The per-user application data folder named `app_id`:
// $XDG_DATA_HOME/<app_id> when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/<app_id>; nothing when neither is known.
std::optional<std::string> app_data_folder(std::string_view app_id);

// The per-user cache folder named `app_id`, by the same rule with
// XDG_CACHE_HOME and $HOME/.cache. What is in it may be thrown away.
std::optional<std::string> app_cache_folder(std::string_view app_id);

}  // namespace kelvara_vort::base
