// Drawing when the only OpenGL is a software one (llvmpipe and the like): no
// render node of a graphics card, or LIBGL_ALWAYS_SOFTWARE. There, GTK's GL
// renderer costs the UI process tens of MiB and its set-up a good part of the
// start, for pictures that cairo draws as fast; WebKit sets up its own
// OpenGL either way.
#pragma once

namespace kelvara_vort::gtk {

// Before gtk_init: turns GDK's OpenGL off in that case, unless the user chose
// a renderer (GSK_RENDERER) or set GDK's switches; every window then draws
// with cairo.
void prefer_cairo_under_software_gl();

// After gtk_init: takes the variable back, so that the processes the
// application starts do not inherit it.
void forget_renderer_choice();

}  // namespace kelvara_vort::gtk
