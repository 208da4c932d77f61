// The parts of a URL that our site rules look at: scheme, host and port,
// parsed the way the WHATWG URL standard does for the URLs a web view hands
// us. Anything this parser cannot be sure about (percent-encoded or non-ASCII
// hosts, bad ports) is "does not parse", which every caller treats as
// "not ours": the safe side for both the access check and the navigation rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara_vort::intake {

struct Url {
  std::string scheme;               // lower case, without ":"
  std::optional<std::string> host;  // lower case; IPv6 in brackets; none for e.g. mailto:
  std::optional<std::uint16_t> port;
};

std::optional<Url> parse_url(std::string_view text);

// Whether a host as parse_url() gives it can only mean this machine, written
// the way the URL standard writes it (so the page's own URL, which WebKit
// normalises, names the same host): "localhost", "[::1]", or an address in
// 127.0.0.0/8 as four decimal numbers of 0-255 without leading zeros. Not
// "localhost." or any name under a domain, and not the short, hexadecimal or
// octal forms that the standard turns into another text ("127.1",
// "0x7f.0.0.1", "127.0.0.01"). The build settings check plain-http URLs by
// the same rule (cmake/Settings.cmake).
bool is_loopback_host(std::string_view host);

}  // namespace kelvara_vort::intake
