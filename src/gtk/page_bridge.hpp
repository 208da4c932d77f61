// The bridge between every window's top document and the commands: the
// scripts, the message handler in the private world, the answers and the
// channel messages. Windows share one content manager because WebKit shares
// it between a window and the windows its page opens anyway; each window's
// relay is told its window number, and calls are served for the window they
// name, with that window's label and current URL.
//
// Main thread only, except where a channel message or an answer comes from a
// worker thread: both go through the one outbox, drained on the main loop.
//
// Lifetime: made once when the main window is created and never destroyed;
// channels and responders held by worker threads point into it.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <map>
#include <string>

#include "gtk/gobject.hpp"
#include "surface/dispatcher.hpp"
#include "surface/page_bridge.hpp"

namespace kelvara_vort::gtk {

class PageBridge {
 public:
  explicit PageBridge(surface::Dispatcher& dispatcher);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  WebKitUserContentManager* content_manager() const { return manager_.get(); }

  // Makes calls from `view`'s top document possible, under `label`. The
  // view is forgotten when it is finalised.
  void add_view(WebKitWebView* view, std::string label);

 private:
  struct View {
    WebKitWebView* view;  // not owned: the window holds it; forgotten when finalised
    std::string label;
  };

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_view_finalized(gpointer data, GObject* view);
  static gboolean drain_outbox(gpointer self);

  void tell_window_numbers();
  void serve(JSCValue* message, WebKitScriptMessageReply* reply);
  void deliver_channel_messages();

  surface::Dispatcher& dispatcher_;
  GObjectPtr<WebKitUserContentManager> manager_;
  std::map<std::uint64_t, View> views_;
  std::uint64_t next_view_ = 1;
  surface::PageOutbox outbox_;
};

}  // namespace kelvara_vort::gtk
