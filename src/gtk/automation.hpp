// The developer build's WebDriver support (--automation): WebKitWebDriver,
// started with the capability webkitgtk:browserOptions naming this program
// and --automation, gets a session on the one main window, whose page keeps
// the window's access rules, navigation policy and commands.
//
// WebKit lets an automation session drive only a view made for it (the
// construct-only property is-controlled-by-automation) and gives such a view
// the web context's automation network session, an ephemeral one of its own:
// the main view is made that way, on that session, and what the window sets
// up on its own session is set up there too (main_window.cpp). WebDriver's
// cookie commands act on that session, so they reach the page.
#pragma once

#include <webkit/webkit.h>

#include "intake/deployment.hpp"

namespace kelvara_vort::gtk {

// Allows automation on the web context the window's views use and answers
// every automation session with the application's name and version. Called
// at start-up, before any view exists.
void allow_automation(const intake::Deployment& deployment);

// The network session of views made for automation; allow_automation() first.
WebKitNetworkSession* automation_network_session();

// The view the first browsing context an automation session asks for gets.
// It is handed out once: the window has one view for the dashboard, and a
// WebDriver "new window" is refused, as the page's own windows are only what
// the navigation policy lets the page open.
void offer_to_automation(WebKitWebView* view);

}  // namespace kelvara_vort::gtk
