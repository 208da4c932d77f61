#include "gtk/software_gl.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "claude/process.hpp"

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

RendererChoice adapt_to_software_gl() {
  RendererChoice choice;
  if (!only_software_gl()) return choice;
  if (!g_getenv("GSK_RENDERER") && !g_getenv(gl_switch_variable())) {
    g_setenv(gl_switch_variable(), gl_switch_value(), TRUE);
    choice.gl_switch = gl_switch_variable();
  }
  // Without it WebKit's UI side initialises EGL at the first load to ask for
  // the display's render node, which under software GL it never finds.
  claude::set_for_hosted_libraries("WEBKIT_WEB_RENDER_DEVICE_FILE", kNoDevice);
  return choice;
}

void forget_renderer_choice(RendererChoice choice) {
  if (choice.gl_switch) g_unsetenv(choice.gl_switch);
}

}  // namespace kelvara_vort::gtk
