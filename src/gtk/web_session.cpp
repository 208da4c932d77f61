#include "gtk/web_session.hpp"

#include <string>

#include "base/app_folders.hpp"

namespace kelvara_vort::gtk {

namespace {

constexpr const char* kCookieFile = "cookies.sqlite";

WebKitNetworkSession* new_session(const intake::Deployment& deployment) {
  const auto data = base::app_data_folder(deployment.app_id);
  const auto cache = base::app_cache_folder(deployment.app_id);
  // Without a home folder there is nowhere to keep anything; WebKit's own
  // default session then decides (it follows the program name, which is the
  // application id too).
  if (!data || !cache) return webkit_network_session_get_default();
  // SQLite does not make the folder of its file; on a first start it does
  // not exist yet.
  g_mkdir_with_parents(data->c_str(), 0700);
  WebKitNetworkSession* session = webkit_network_session_new(data->c_str(), cache->c_str());
  // WebKit keeps cookies in memory unless told where to store them, while it
  // does keep local storage: without this the dashboard's sign-in would be
  // lost at every restart.
  const std::string cookies = *data + "/" + kCookieFile;
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return session;
}

}  // namespace

WebKitNetworkSession* web_session(const intake::Deployment& deployment) {
  // Never released: windows and their pages may use it until the process ends.
  static WebKitNetworkSession* const session = new_session(deployment);
  return session;
}

}  // namespace kelvara_vort::gtk
