#include "gtk/automation.hpp"

#include <charconv>
#include <string>
#include <string_view>

namespace kelvara_vort::gtk {

namespace {

// The view offered, until a session takes it. Main thread only.
WebKitWebView* offered = nullptr;

// "1.3.0" as the three numbers WebKit's application info takes; a part that
// is missing or not a number counts as 0.
void set_version(WebKitApplicationInfo* info, std::string_view version) {
  guint64 parts[3] = {0, 0, 0};
  for (auto& part : parts) {
    const auto dot = version.find('.');
    const std::string_view text = version.substr(0, dot);
    std::from_chars(text.data(), text.data() + text.size(), part);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  WebKitWebView* view = offered;
  offered = nullptr;
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto* deployment = static_cast<const intake::Deployment*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(intake::kProductName).c_str());
  set_version(info, deployment->app_version);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

void allow_automation(const intake::Deployment& deployment) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Never freed: sessions may start until the process ends.
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started),
                   new intake::Deployment(deployment));
}

WebKitNetworkSession* automation_network_session() {
  return webkit_web_context_get_network_session_for_automation(webkit_web_context_get_default());
}

void offer_to_automation(WebKitWebView* view) { offered = view; }

}  // namespace kelvara_vort::gtk
