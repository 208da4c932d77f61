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

namespace kelvara_vort::surface {

struct Url {
  std::string scheme;               // lower case, without ":"
  std::optional<std::string> host;  // lower case; IPv6 in brackets; none for e.g. mailto:
  std::optional<std::uint16_t> port;
};

std::optional<Url> parse_url(std::string_view text);

}  // namespace kelvara_vort::surface
