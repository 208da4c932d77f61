// kelvara-vort for the window tests: the agency is the suite's loopback HTTPS
// server, which also stands in for the payment provider under its IP address,
// with a certificate of its own that this program trusts. Built twice: as a
// release build is, and as a developer build (VORT_DEVELOPER_TOOLS).
//
// With VORT_E2E_REFUSE_WORKER_THREADS set, every thread of ours asked for
// off the main thread is refused as a system out of threads would refuse
// it: a call's command thread, which the main thread starts, is made, and
// the threads its command needs are not. A process limit cannot stand in
// here: GLib's and WebKit's own threads abort when they are refused.

#include <pthread.h>

#include <cstdlib>

#include "base/thread_start.hpp"
#include "gtk/application.hpp"
#include "kelvara_vort/settings.hpp"
#include "options/developer_options.hpp"
#include "widget_dump.hpp"

namespace {
pthread_t main_thread;
bool off_the_main_thread() { return pthread_equal(pthread_self(), main_thread) == 0; }
}  // namespace

int main(int argc, char** argv) {
  if (const char* refuse = std::getenv("VORT_E2E_REFUSE_WORKER_THREADS"); refuse && *refuse) {
    main_thread = pthread_self();
    kelvara_vort::base::refuse_threads_when(off_the_main_thread);
  }
  auto deployment = kelvara_vort::settings::deployment();
  deployment.agency_host = "localhost";
  deployment.payment_domain = "127.0.0.1";
  deployment.dashboard_url = VORT_E2E_ORIGIN "/dashboard";
  deployment.mcp_url = VORT_E2E_ORIGIN "/api/mcp";
  deployment.install_script_url = VORT_E2E_ORIGIN "/install.sh";
  deployment.trusted_cert = VORT_E2E_CERT;
#ifdef VORT_DEVELOPER_TOOLS
  if (!kelvara_vort::options::take_developer_options(argc, argv, deployment)) return 2;
#endif
  vort_e2e::install_widget_dump();
  kelvara_vort::gtk::run_application(argc, argv, deployment);
}
