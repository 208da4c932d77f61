// Hands a URL to the system's default application for it (GIO, with the
// display's launch context). Whether that worked is not reported: a URL no
// application takes is simply dropped, as the window has already refused it.
#pragma once

namespace kelvara_vort::gtk {

void open_outside(const char* uri);

}  // namespace kelvara_vort::gtk
