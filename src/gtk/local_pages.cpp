#include "gtk/local_pages.hpp"

#include <algorithm>
#include <filesystem>
#include <string>

namespace kelvara_vort::gtk {

namespace {

// Installed builds keep the assets beside the program's share folder; a
// build run from its build tree uses the source tree's.
std::string assets_folder() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    auto installed = exe.parent_path().parent_path() / "share" / "kelvara-vort" / "dist";
    if (std::filesystem::is_directory(installed, error)) return installed.string();
  }
  return VORT_DIST_DIR;
}

// Plain relative paths only: no "..", no hidden files, no odd characters.
bool safe_path(std::string_view path) {
  if (path.empty() || path.find("..") != std::string_view::npos || path.find("/.") != std::string_view::npos) {
    return false;
  }
  return std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '-' || c == '_';
  });
}

const char* mime_type(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

void serve_local_page(WebKitURISchemeRequest* request, gpointer data) {
  const auto* folder = static_cast<const std::string*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* contents = nullptr;
  gsize length = 0;
  g_autoptr(GError) error = nullptr;
  if (!safe_path(path)) {
    error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  } else {
    std::string file = *folder + path;
    g_file_get_contents(file.c_str(), &contents, &length, &error);
  }
  if (error) {
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  g_autoptr(GBytes) bytes = g_bytes_new_take(contents, length);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime_type(path));
}

}  // namespace

void register_local_pages(WebKitWebContext* context) {
  // Lives as long as the process: WebKit may serve a page until the end.
  auto* folder = new std::string(assets_folder());
  webkit_web_context_register_uri_scheme(context, kLocalScheme, serve_local_page, folder, nullptr);
  // "Local": remote pages can neither load nor link to it.
  webkit_security_manager_register_uri_scheme_as_local(webkit_web_context_get_security_manager(context),
                                                       kLocalScheme);
}

}  // namespace kelvara_vort::gtk
