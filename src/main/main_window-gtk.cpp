#include <string>

#include "kelvara_vort/settings.hpp"
#include "main/navigation_policy.hpp"
#include "main/shell-gtk.hpp"

namespace kelvara_vort::shell::gtk {

namespace {

constexpr const char* kTitle = "Kelvara VORT";
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Safari/605.1.15 KelvaraVORT/1.1";
constexpr const char* kMainLabel = "main";
constexpr const char* kOtherLabel = "popup";

struct WindowContext {
  GtkApplication* app;
  PageBridge* bridge;
};

const char* action_uri(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

// Carries out a refusal: hands the URL over where the decision says so.
// Returns whether the navigation or window may go ahead.
bool carry_out(NavigationDecision decision, const char* uri) {
  switch (decision) {
    case NavigationDecision::Allow:
      return true;
    case NavigationDecision::RefuseAndOpenOutside:
      open_outside(uri);
      return false;
    case NavigationDecision::Refuse:
      return false;
  }
  return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  bool allow = false;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // Main frame and frames alike: WebKit does not tell them apart here,
      // and the rules are the same for both.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = action_uri(action);
      allow = carry_out(type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ? decide_navigation(uri)
                                                                               : decide_new_window(uri),
                        uri);
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return FALSE;  // what to do with a response stays WebKit's business
  }
  if (allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void add_close_action(GtkWidget* window) {
  GSimpleAction* close = g_simple_action_new("close", nullptr);
  g_signal_connect_swapped(close, "activate", G_CALLBACK(gtk_window_close), window);
  g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(close));
  g_object_unref(close);
}

GtkWidget* new_window(GtkApplication* app) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  add_close_action(window);
  return window;
}

void watch_view(WebKitWebView* view, WindowContext* context);

void on_ready_to_show(WebKitWebView* view, gpointer data) {
  auto* context = static_cast<WindowContext*>(data);
  GtkWidget* window = new_window(context->app);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
}

void on_close(WebKitWebView* view, gpointer) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  if (root && GTK_IS_WINDOW(root)) gtk_window_destroy(GTK_WINDOW(root));
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* context = static_cast<WindowContext*>(data);
  const char* uri = action_uri(action);
  if (!carry_out(decide_new_window(uri), uri)) return nullptr;
  // WebKit requires the opener's view as the related view; the new page
  // shares its web process, and with it the opener's scripts and message
  // handler, which is why the bridge tells windows apart by number.
  auto* opened = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "settings",
                                              webkit_web_view_get_settings(view), "user-content-manager",
                                              context->bridge->content_manager(), nullptr));
  context->bridge->add_view(opened, kOtherLabel);
  watch_view(opened, context);
  g_signal_connect(opened, "ready-to-show", G_CALLBACK(on_ready_to_show), context);
  g_signal_connect(opened, "close", G_CALLBACK(on_close), nullptr);
  return GTK_WIDGET(opened);
}

void watch_view(WebKitWebView* view, WindowContext* context) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), context);
}

WebKitSettings* view_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, kUserAgent);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  return settings;
}

// Demo and test builds trust one certificate of their own for the agency
// host and the payment domain; release builds have none.
void trust_build_certificate(WebKitNetworkSession* session) {
  if (settings::trusted_cert.empty()) return;
  std::string path(settings::trusted_cert);
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(path.c_str(), &error);
  if (!certificate) fatal(kStartFailed, error->message);
  for (std::string_view host : {settings::agency_host, settings::payment_domain}) {
    webkit_network_session_allow_tls_certificate_for_host(session, certificate, std::string(host).c_str());
  }
  g_object_unref(certificate);
}

}  // namespace

void start_network_early() {
  std::string host(settings::agency_host);
  webkit_network_session_prefetch_dns(webkit_network_session_get_default(), host.c_str());
}

void create_main_window(GtkApplication* app, PageBridge& bridge) {
  std::string dashboard(settings::dashboard_url);
  GError* error = nullptr;
  if (!g_uri_is_valid(dashboard.c_str(), G_URI_FLAGS_NONE, &error)) fatal(kBadDashboardUrl, error->message);

  register_local_pages(webkit_web_context_get_default());
  trust_build_certificate(webkit_network_session_get_default());

  static WindowContext context{app, &bridge};
  WebKitSettings* settings = view_settings();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager",
                                            bridge.content_manager(), nullptr));
  g_object_unref(settings);
  bridge.add_view(view, kMainLabel);
  watch_view(view, &context);

  GtkWidget* window = new_window(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 860);
  // On the view, not the window: the limit is for the content area.
  gtk_widget_set_size_request(GTK_WIDGET(view), 960, 620);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  // Loading first starts the web process while the window is being shown;
  // the page gets the window's size long before the dashboard's answer
  // arrives and its scripts run.
  webkit_web_view_load_uri(view, dashboard.c_str());
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace kelvara_vort::shell::gtk
