// Start-up failures: "<prefix>: <detail>" on standard error, then abort.
// Nothing has been shown and no child exists yet, so nothing is left behind.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kelvara_vort::gtk {

inline constexpr std::string_view kStartFailed = "Kelvara VORT se nepodařilo spustit";
inline constexpr std::string_view kBadDashboardUrl = "adresa VORTu";

[[noreturn]] inline void fatal(std::string_view prefix, std::string_view detail) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(prefix.size()), prefix.data(),
               static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace kelvara_vort::gtk
