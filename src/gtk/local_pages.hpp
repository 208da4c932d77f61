// The application's own pages, served from its web-assets folder under a
// private URI scheme that only local pages use. The window never shows them.
#pragma once

#include <webkit/webkit.h>

namespace kelvara_vort::gtk {

inline constexpr const char* kLocalScheme = "kelvara-vort";

void register_local_pages(WebKitWebContext* context);

}  // namespace kelvara_vort::gtk
