#include "page/page_scripts.hpp"

#include "page/js/page_api.js.hpp"
#include "page/js/relay.js.hpp"

namespace kelvara_vort::page {

std::string_view relay_script() { return scripts::kRelay; }
std::string_view page_api_script() { return scripts::kPageApi; }

std::string window_number_script(std::uint64_t window) {
  return "globalThis.__vortWindow && globalThis.__vortWindow(" + std::to_string(window) + ");";
}

}  // namespace kelvara_vort::page
