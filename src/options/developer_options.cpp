/*
 * Rewrites a deployment from a developer's arguments and compacts argv in place.
 * take_developer_options() drives it: the arguments are applied first, which stores the recordings
 * folder as typed, and only then is that folder created and replaced by its absolute path.
 * Failures travel up as texts and are printed there. A failure partway can leave the deployment
 * and argv partly changed, so the caller must stop on false.
 */
#include "options/developer_options.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "intake/url.hpp"

namespace kelvara_vort::options {

namespace {

constexpr std::string_view kUrlRule = "must be an https:// URL, or http:// on localhost, 127.x.x.x or [::1]: ";

// https anywhere, plain http on this machine only: what a developer may point
// the window and its runs at.
std::optional<intake::Url> developer_url(std::string_view text) {
  auto url = intake::parse_url(text);
  // Refusing a missing host here lets the callers dereference url->host unchecked.
  if (!url || !url->host) return std::nullopt;
  if (url->scheme != "https" && !(url->scheme == "http" && intake::is_loopback_host(*url->host))) return std::nullopt;
  return url;
}

// As a browser writes the page's origin: without the scheme's default port.
std::string origin_of(const intake::Url& url) {
  std::string origin = url.scheme + "://" + *url.host;
  // Port 443 on https or 80 on http is left out, while http on localhost with port 3000 gives an
  // origin ending in :3000.
  const std::uint16_t default_port = url.scheme == "https" ? 443 : 80;
  if (url.port && *url.port != default_port) {
    // Two appends: GCC 12 at -O3 (the bench preset) takes ":" + to_string()
    // for an overlapping copy and fails the build (-Wrestrict, a false alarm).
    origin += ':';
    origin += std::to_string(*url.port);
  }
  return origin;
}

}  // namespace

std::optional<intake::Deployment> with_dashboard(intake::Deployment deployment, std::string_view text) {
  auto url = developer_url(text);
  if (!url) return std::nullopt;
  deployment.dashboard_url = std::string(text);
  deployment.agency_host = *url->host;
  deployment.mcp_url = origin_of(*url) + "/api/mcp";
  return deployment;
}

base::Result<void, std::string> apply_developer_options(int& argc, char** argv, intake::Deployment& deployment) {
  deployment.developer_tools = true;
  // Held back until the loop ends, because each --dashboard overwrites mcp_url.
  std::optional<std::string> mcp;
  // The next free slot in argv, after the program name. It never passes i, so a kept argument
  // overwrites only slots already read: with `--automation --foo`, --foo moves from 2 to 1 and
  // argc ends as 2.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") {
      deployment.automation = true;
      continue;
    }
    std::string_view name;
    std::optional<std::string_view> value;
    for (std::string_view option : {"--dashboard", "--mcp", "--record-runs"}) {
      if (arg == option) {
        if (i + 1 == argc) return std::string(option) + (option == "--record-runs" ? " needs a folder" : " needs a URL");
        name = option;
        // The next argument is the value even when it starts with dashes, so `--mcp --automation`
        // tries --automation as a URL. arg still views the option itself, so the remaining turns
        // of this loop match nothing.
        value = argv[++i];
      } else if (arg.size() > option.size() && arg.starts_with(option) && arg[option.size()] == '=') {
        name = option;
        // `--mcp=` gives an empty value rather than a missing one, so it still reaches its
        // option's own check below.
        value = arg.substr(option.size() + 1);
      }
    }
    if (!value) {
      argv[kept++] = argv[i];
      continue;
    }
    if (name == "--dashboard") {
      auto changed = with_dashboard(deployment, *value);
      if (!changed) return "--dashboard " + std::string(kUrlRule) + std::string(*value);
      deployment = std::move(*changed);
    } else if (name == "--mcp") {
      if (!developer_url(*value)) return "--mcp " + std::string(kUrlRule) + std::string(*value);
      mcp = std::string(*value);
    } else {
      if (value->empty()) return std::string("--record-runs needs a folder");
      deployment.record_runs = std::string(*value);
    }
  }
  if (mcp) deployment.mcp_url = std::move(*mcp);
  argc = kept;
  // Keeps the convention that argv ends in a null pointer, now at the shortened length.
  argv[argc] = nullptr;
  return {};
}

base::Result<std::filesystem::path, std::string> prepare_recordings_folder(std::string_view folder) {
  std::error_code error;
  const auto path = std::filesystem::absolute(std::filesystem::path(folder), error);
  if (error) return "--record-runs " + std::string(folder) + ": " + error.message();
  std::filesystem::create_directories(path, error);
  if (error) return "--record-runs " + path.string() + ": " + error.message();
  if (!std::filesystem::is_directory(path, error)) return "--record-runs " + path.string() + ": not a folder";
  // A folder that already exists passes create_directories() whatever its permissions, so they are
  // asked for here; creating files in it takes both write and search permission.
  if (::access(path.c_str(), W_OK | X_OK) != 0) {
    return "--record-runs " + path.string() + ": " + std::strerror(errno);
  }
  // Works on the text alone, without following symbolic links: a/../b becomes b.
  return path.lexically_normal();
}

bool take_developer_options(int& argc, char** argv, intake::Deployment& deployment) {
  auto applied = apply_developer_options(argc, argv, deployment);
  if (!applied) {
    std::fprintf(stderr, "kelvara-vort: %s\n", applied.failure().c_str());
    return false;
  }
  if (!deployment.record_runs.empty()) {
    auto folder = prepare_recordings_folder(deployment.record_runs);
    if (!folder) {
      std::fprintf(stderr, "kelvara-vort: %s\n", folder.failure().c_str());
      return false;
    }
    deployment.record_runs = folder->string();
  }
  return true;
}

}  // namespace kelvara_vort::options
