// The web view's network session: where the dashboard's cookies, local
// storage, IndexedDB and caches live, so that a customer who signed in to the
// dashboard once is still signed in after a restart.
//
// Its data goes into the application's own data folder (beside the run
// folder) and its caches into the application's cache folder, both named by
// the application id, never into a second folder named after the executable.
// Persistent cookies are kept there in SQLite; session cookies end with the
// process.
#pragma once

#include <webkit/webkit.h>

#include "intake/deployment.hpp"

namespace kelvara_vort::gtk {

// The session every window of the process uses. Made on the first call; the
// later calls return the same one, which lives as long as the process.
WebKitNetworkSession* web_session(const intake::Deployment& deployment);

}  // namespace kelvara_vort::gtk
