#include "base/app_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace kelvara_vort::base {
namespace {

// The web view's data and caches and the run folder follow one rule, so
// they land beside each other.
TEST(AppFolders, FreedesktopRuleForDataAndCache) {
  struct Case {
    const char* home;
    const char* xdg_data;
    const char* xdg_cache;
    std::optional<std::string> data, cache;
  };
  const Case cases[] = {
      {"/home/jana", nullptr, nullptr, "/home/jana/.local/share/cz.kelvara.vort", "/home/jana/.cache/cz.kelvara.vort"},
      {"/home/jana", "/d", "/c", "/d/cz.kelvara.vort", "/c/cz.kelvara.vort"},
      // A relative XDG folder is to be ignored.
      {"/home/jana", "rel", "", "/home/jana/.local/share/cz.kelvara.vort", "/home/jana/.cache/cz.kelvara.vort"},
      {nullptr, "/d", nullptr, "/d/cz.kelvara.vort", std::nullopt},
      {"", nullptr, nullptr, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    for (auto [name, value] : {std::pair{"HOME", c.home}, {"XDG_DATA_HOME", c.xdg_data}, {"XDG_CACHE_HOME", c.xdg_cache}}) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
    EXPECT_EQ(app_data_folder("cz.kelvara.vort"), c.data) << (c.home ? c.home : "(no HOME)");
    EXPECT_EQ(app_cache_folder("cz.kelvara.vort"), c.cache) << (c.home ? c.home : "(no HOME)");
  }
}

}  // namespace
}  // namespace kelvara_vort::base
