#include "page/developer_options.hpp"

#include <cstdio>

#include "intake/url.hpp"

namespace kelvara_vort::page {

std::optional<claude::Deployment> with_dashboard(claude::Deployment deployment, std::string_view text) {
  auto url = intake::parse_url(text);
  if (!url || !url->host) return std::nullopt;
  if (url->scheme != "https" && !(url->scheme == "http" && intake::is_loopback_host(*url->host))) return std::nullopt;
  deployment.dashboard_url = std::string(text);
  deployment.agency_host = *url->host;
  return deployment;
}

claude::Result<void, std::string> apply_developer_options(int& argc, char** argv, claude::Deployment& deployment) {
  deployment.developer_tools = true;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> value;
    if (arg == "--dashboard") {
      if (i + 1 == argc) return std::string("--dashboard needs a URL");
      value = argv[++i];
    } else if (arg.starts_with("--dashboard=")) {
      value = arg.substr(12);
    } else {
      argv[kept++] = argv[i];
      continue;
    }
    auto changed = with_dashboard(deployment, *value);
    if (!changed) {
      return "--dashboard must be an https:// URL, or http:// on localhost, 127.x.x.x or [::1]: " +
             std::string(*value);
    }
    deployment = std::move(*changed);
  }
  argc = kept;
  argv[argc] = nullptr;
  return {};
}

bool take_developer_options(int& argc, char** argv, claude::Deployment& deployment) {
  auto applied = apply_developer_options(argc, argv, deployment);
  if (!applied) std::fprintf(stderr, "kelvara-vort: %s\n", applied.failure().c_str());
  return static_cast<bool>(applied);
}

}  // namespace kelvara_vort::page
