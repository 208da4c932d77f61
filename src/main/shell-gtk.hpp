// The pieces of the GTK 4 / WebKitGTK desktop shell, shared by its *-gtk.cpp
// files. Everything here runs on the main thread unless it says otherwise.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "main/dispatcher.hpp"
#include "main/page_bridge.hpp"

namespace kelvara_vort::shell::gtk {

// Writes "<prefix>: <detail>" to standard error and aborts: start-up failures.
[[noreturn]] void fatal(std::string_view prefix, std::string_view detail);
inline constexpr std::string_view kStartFailed = "Kelvara VORT se nepodařilo spustit";
inline constexpr std::string_view kBadDashboardUrl = "adresa VORTu";

// Hands a URL to the system's default application for it (GIO, with the
// display's launch context). Whether that worked is not reported: a URL no
// application takes is simply dropped.
void open_outside(const char* uri);

// The application's own pages, served from its web-assets folder under a
// private URI scheme that only local pages use. The window never shows them.
inline constexpr const char* kLocalScheme = "kelvara-vort";
void register_local_pages(WebKitWebContext* context);

// The bridge between every window's top document and the commands: the
// scripts, the message handler in the private world, the answers and the
// channel messages. Windows share one content manager because WebKit shares
// it between a window and the windows its page opens anyway; each window's
// relay is told its window number, and calls are served for the window they
// name, with that window's label and current URL.
class PageBridge {
 public:
  explicit PageBridge(Dispatcher& dispatcher);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  WebKitUserContentManager* content_manager() const { return manager_; }

  // Makes calls from `view`'s top document possible, under `label`. The
  // view is forgotten when it is finalised.
  void add_view(WebKitWebView* view, std::string label);

 private:
  struct View {
    WebKitWebView* view;
    std::string label;
  };

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_view_finalized(gpointer data, GObject* view);
  static gboolean drain_outbox(gpointer self);

  void tell_window_numbers();
  void serve(JSCValue* message, WebKitScriptMessageReply* reply);
  void deliver_channel_messages();

  Dispatcher& dispatcher_;
  WebKitUserContentManager* manager_;
  std::map<std::uint64_t, View> views_;
  std::uint64_t next_view_ = 1;
  ChannelOutbox outbox_;
};

// Drawing when the only OpenGL is a software one (llvmpipe and the like): no
// render node of a graphics card, or LIBGL_ALWAYS_SOFTWARE. There, GTK's GL
// renderer costs the UI process tens of MiB and its set-up a good part of the
// start, for pictures that cairo draws as fast; WebKit sets up its own
// OpenGL either way. Before gtk_init, prefer_cairo_under_software_gl() turns
// GDK's OpenGL off in that case, unless the user chose a renderer
// (GSK_RENDERER) or set GDK's debug switches: every window then draws with
// cairo. After gtk_init, forget_renderer_choice() takes the variable back, so
// that the processes the application starts do not inherit it.
void prefer_cairo_under_software_gl();
void forget_renderer_choice();

// Starts WebKit's network process and looks up the agency host, so that both
// are ready when the dashboard's request comes. Called before gtk_init: the
// start of the network process overlaps GTK's own.
void start_network_early();

// Creates and shows the window labelled "main" on the dashboard.
void create_main_window(GtkApplication* app, PageBridge& bridge);

}  // namespace kelvara_vort::shell::gtk
