// Drawing when the only OpenGL is a software one (llvmpipe and the like): no
// render node of a graphics card, or LIBGL_ALWAYS_SOFTWARE. There, GTK's GL
// renderer costs the UI process tens of MiB and its set-up a good part of the
// start, for pictures that cairo draws as fast; and WebKit's UI side would
// load the whole software renderer (about 20 MiB of LLVM) only to ask it for
// a graphics card that is not there. The web process sets up its own OpenGL
// either way, so what a page can draw does not change.
#pragma once

namespace kelvara_vort::gtk {

// Before gtk_init, and before WebKit starts a process: in that case
// - turns GDK's OpenGL off, unless the user chose a renderer (GSK_RENDERER)
//   or set GDK's switches; every window then draws with cairo, and WebKit's
//   processes, which inherit the switch, set up no GL of GDK's;
// - tells WebKit which device its pages render on (none: a path that names
//   no device), unless the user named one, so that the UI process does not
//   set up OpenGL to find out. That variable is read at the first page load.
// Both stay set; the application's own children do not get them.
void adapt_to_software_gl();

}  // namespace kelvara_vort::gtk
