// The page transport: between every window's top document and the commands, the
// scripts, the message handler in the private world, the answers and the
// channel messages. Windows share one content manager because WebKit shares
// it between a window and the windows its page opens anyway; each window's
// relay is told its window number, and calls are served for the window they
// name, with that window's label and current URL.
//
// It only unpacks WebKit's script messages: what a call says, and who made
// it (the document's URL, the calling view's URL and label); the intake does
// the rest.
//
// Main thread only, except for the outbox: command threads send channel
// messages and answers into it, and the main loop drains it.
//
// Lifetime: made once when the main window is created and never destroyed;
// channels and answers held by command threads point into its outbox.
//
// The whole path of one call, stop by stop: docs/life-of-a-call.md.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <map>
#include <string>

#include "gtk/gobject.hpp"
#include "intake/intake.hpp"
#include "page/page_outbox.hpp"

namespace kelvara_vort::gtk {

class PageTransport {
 public:
  explicit PageTransport(intake::Intake& intake);
  PageTransport(const PageTransport&) = delete;
  PageTransport& operator=(const PageTransport&) = delete;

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

  intake::Intake& intake_;
  GObjectPtr<WebKitUserContentManager> manager_;
  std::map<std::uint64_t, View> views_;  // main thread only
  std::uint64_t next_view_ = 1;
  page::PageOutbox outbox_;  // any thread
};

}  // namespace kelvara_vort::gtk
