#include "gtk/software_gl.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/process.hpp"

namespace kelvara_vort::gtk {

namespace {

// GTK before 4.16 takes the switch among its debug flags.
const char* gl_switch_variable() { return gtk_get_minor_version() >= 16 ? "GDK_DISABLE" : "GDK_DEBUG"; }
const char* gl_switch_value() { return gtk_get_minor_version() >= 16 ? "gl" : "gl-disable"; }

bool set_and_true(const char* name) {
  const char* value = g_getenv(name);
  return value && *value && std::strcmp(value, "0") != 0 && g_ascii_strcasecmp(value, "false") != 0;
}

// A graphics card shows up as a DRM render node, or, with NVIDIA's driver
// and no DRM module loaded, as its own control device. Without either,
// Mesa can only draw in software.
bool has_gpu_device() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return ::access("/dev/nvidiactl", F_OK) == 0;
}

bool only_software_gl() { return set_and_true("LIBGL_ALWAYS_SOFTWARE") || !has_gpu_device(); }

constexpr const char* kNoDevice = "/dev/dri/none";

}  // namespace

void adapt_to_software_gl() {
  if (!only_software_gl()) return;
  // WebKit's web processes start GTK too and would otherwise set up GDK's
  // OpenGL for nothing (libGLX or libEGL and Mesa's software renderer,
  // about 5 MiB): their pages draw with WebKit's own OpenGL, not GDK's.
  if (!g_getenv("GSK_RENDERER")) base::set_for_hosted_libraries(gl_switch_variable(), gl_switch_value());
  // Without it WebKit's UI side initialises EGL at the first load to ask for
  // the display's render node, which under software GL it never finds.
  base::set_for_hosted_libraries("WEBKIT_WEB_RENDER_DEVICE_FILE", kNoDevice);
}

}  // namespace kelvara_vort::gtk
