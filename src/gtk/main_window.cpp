#include "gtk/main_window.hpp"

#include <string>

#include "gtk/app_menu.hpp"
#include "gtk/automation.hpp"
#include "gtk/fatal.hpp"
#include "gtk/local_pages.hpp"
#include "gtk/url_opener.hpp"
#include "gtk/web_session.hpp"
#include "intake/access_list.hpp"
#include "page/navigation_policy.hpp"
#include "page/reload_after_loss.hpp"

namespace kelvara_vort::gtk {

using page::NavigationDecision;

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Safari/605.1.15 KelvaraVORT/1.1";
constexpr const char* kOtherLabel = "popup";

// What the hooks of every window need. Lives as long as the process: the
// windows and their hooks may run until the end.
struct WindowContext {
  GtkApplication* app;
  PageTransport* transport;
  page::WindowSites sites;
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
                          gpointer data) {
  const auto& sites = static_cast<const WindowContext*>(data)->sites;
  bool allow = false;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // Main frame and frames alike: WebKit does not tell them apart here,
      // and the rules are the same for both.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = action_uri(action);
      allow = carry_out(type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
                            ? page::decide_navigation(sites, uri)
                            : page::decide_new_window(sites, uri),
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

GtkWidget* new_window(GtkApplication* app) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), std::string(intake::kProductName).c_str());
  add_window_menu(GTK_WINDOW(window));
  return window;
}

void watch_view(WebKitWebView* view, WindowContext* context, const char* first_uri);

void on_ready_to_show(WebKitWebView* view, gpointer data) {
  // WebKit says so again when the view's page comes back in a new web
  // process; the view has its window by then.
  if (gtk_widget_get_parent(GTK_WIDGET(view))) return;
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
  if (!carry_out(page::decide_new_window(context->sites, uri), uri)) return nullptr;
  // WebKit requires the opener's view as the related view; the new page
  // shares its web process, and with it the opener's scripts and message
  // handler, which is why the page transport tells windows apart by number.
  auto* opened = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "settings",
                                              webkit_web_view_get_settings(view), "user-content-manager",
                                              context->transport->content_manager(), nullptr));
  context->transport->add_view(opened, kOtherLabel);
  watch_view(opened, context, uri);
  g_signal_connect(opened, "ready-to-show", G_CALLBACK(on_ready_to_show), context);
  g_signal_connect(opened, "close", G_CALLBACK(on_close), nullptr);
  return GTK_WIDGET(opened);
}

page::ProcessLoss loss_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return page::ProcessLoss::Crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return page::ProcessLoss::ExceededMemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return page::ProcessLoss::Requested;
  }
  return page::ProcessLoss::Requested;  // a reason newer than this code: leave the view alone
}

struct ProcessWatch {
  page::ReloadAfterLoss rule{base::Clock::steady()};
  std::string first_uri;  // what the view was made to show
};

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* watch = static_cast<ProcessWatch*>(data);
  if (!watch->rule.process_lost(loss_of(reason))) return;
  // What the view shows, the dashboard or the payment page, loads again in
  // a new web process. Runs and sign-ins go on; what they send to the lost
  // document is dropped, as after any reload.
  if (webkit_web_view_get_uri(view)) {
    webkit_web_view_reload(view);
    return;
  }
  // A window the page has just opened learns its address only once its
  // first page has committed on this side, which can come after the page's
  // scripts have run and the process is gone; with no address, reload does
  // nothing and the window would stay blank. It loads what it was opened
  // for instead, through the same navigation policy as any load.
  webkit_web_view_load_uri(view, watch->first_uri.c_str());
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<ProcessWatch*>(data)->rule.load_finished();
}

// Every view watches its own web process: a window the page opened shares
// the dashboard's process, and reloads its own page when that is lost.
void reload_after_process_loss(WebKitWebView* view, const char* first_uri) {
  auto* watch = new ProcessWatch{.first_uri = first_uri};
  g_object_set_data_full(G_OBJECT(view), "vort-reload-after-loss", watch,
                         [](gpointer data) { delete static_cast<ProcessWatch*>(data); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), watch);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), watch);
}

void watch_view(WebKitWebView* view, WindowContext* context, const char* first_uri) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), context);
  g_signal_connect(view, "create", G_CALLBACK(on_create), context);
  reload_after_process_loss(view, first_uri);
}

WebKitSettings* new_view_settings(const intake::Deployment& deployment) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, kUserAgent);
  // Only a developer build has the inspector ("Inspect Element", Ctrl+Shift+I).
  webkit_settings_set_enable_developer_extras(settings, deployment.developer_tools);
  // A page kept in the back/forward cache misses what is delivered while
  // another page is shown: coming back from the payment page, the dashboard
  // would find calls that never settle and runs that never end. A dashboard
  // is not a site one browses back to; it loads anew instead.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  return settings;
}

// Ctrl+Shift+I opens the inspector of the window's page.
void add_inspect_action(GtkApplication* app, GtkWidget* window, WebKitWebView* view) {
  g_autoptr(GSimpleAction) inspect = g_simple_action_new("inspect", nullptr);
  g_signal_connect_swapped(inspect, "activate", G_CALLBACK(+[](WebKitWebView* inspected) {
                             webkit_web_inspector_show(webkit_web_view_get_inspector(inspected));
                           }),
                           view);
  g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(inspect));
  const char* keys[] = {"<Control><Shift>i", nullptr};
  gtk_application_set_accels_for_action(app, "win.inspect", keys);
}

// Demo and test builds trust one certificate of their own for the agency
// host and the payment domain; release builds have none.
void trust_build_certificate(WebKitNetworkSession* session, const intake::Deployment& deployment) {
  if (deployment.trusted_cert.empty()) return;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GTlsCertificate) certificate = g_tls_certificate_new_from_file(deployment.trusted_cert.c_str(), &error);
  if (!certificate) fatal(kStartFailed, error->message);
  for (const std::string& host : {deployment.agency_host, deployment.payment_domain}) {
    webkit_network_session_allow_tls_certificate_for_host(session, certificate, host.c_str());
  }
}

}  // namespace

void start_network_early(const intake::Deployment& deployment) {
  webkit_network_session_prefetch_dns(web_session(deployment), deployment.agency_host.c_str());
}

void create_main_window(GtkApplication* app, PageTransport& transport, const intake::Deployment& deployment) {
  const std::string& dashboard = deployment.dashboard_url;
  g_autoptr(GError) error = nullptr;
  if (!g_uri_is_valid(dashboard.c_str(), G_URI_FLAGS_NONE, &error)) fatal(kBadDashboardUrl, error->message);

  register_local_pages(webkit_web_context_get_default());
  // A view WebDriver may drive works in the web context's automation network
  // session (WebKit's, ephemeral); the build's trust goes there too.
  WebKitNetworkSession* session = deployment.automation ? automation_network_session() : web_session(deployment);
  trust_build_certificate(session, deployment);

  auto* context = new WindowContext{app, &transport, page::WindowSites::of(deployment)};
  g_autoptr(WebKitSettings) settings = new_view_settings(deployment);
  // Windows the page opens share the session through their related view.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "settings", settings,
                                            "user-content-manager", transport.content_manager(),
                                            "is-controlled-by-automation", gboolean(deployment.automation), nullptr));
  transport.add_view(view, std::string(intake::kMainWindowLabel));
  if (deployment.automation) {
    offer_to_automation(view);
    // WebDriver closes its window (Close Window, Delete Session) as a
    // customer closes the window: the application ends.
    g_signal_connect(view, "close", G_CALLBACK(on_close), nullptr);
  }
  watch_view(view, context, dashboard.c_str());

  GtkWidget* window = new_window(app);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  // What is 1360 × 860 is the content area; the window's size also counts the
  // header bar and, on a desktop without a compositor, a resize border that
  // the window only knows once it is realized.
  gtk_widget_set_size_request(GTK_WIDGET(view), 1360, 860);
  gtk_widget_realize(window);
  int width = 0;
  int height = 0;
  gtk_widget_measure(window, GTK_ORIENTATION_HORIZONTAL, -1, &width, nullptr, nullptr, nullptr);
  gtk_widget_measure(window, GTK_ORIENTATION_VERTICAL, width, &height, nullptr, nullptr, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  // On the view, not the window: the limit is for the content area.
  gtk_widget_set_size_request(GTK_WIDGET(view), 960, 620);
  if (deployment.developer_tools) add_inspect_action(app, window, view);
  // Loading first starts the web process while the window is being shown;
  // the page gets the window's size long before the dashboard's answer
  // arrives and its scripts run.
  webkit_web_view_load_uri(view, dashboard.c_str());
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace kelvara_vort::gtk
