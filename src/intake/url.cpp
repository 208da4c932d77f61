/*
 * Splits a URL into scheme, host and port in one pass from left to right, and checks whether a
 * host names this machine. parse_url() cleans the input, reads the scheme, lets the scheme decide
 * where the authority starts and ends, then cuts user info and port away from the host. Nothing is
 * returned as soon as a part is not acceptable, while a URL that merely has no host still succeeds
 * with host unset. is_loopback_host() compares text exactly, so it relies on the lower-case,
 * bracketed form that parse_url() produces.
 */
#include "intake/url.hpp"

#include <algorithm>
#include <array>

namespace kelvara_vort::intake {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares exactly, so the scheme must already be in lower case.
bool is_special(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> special = {"http", "https", "ws", "wss", "ftp", "file"};
  return std::find(special.begin(), special.end(), scheme) != special.end();
}

// Host characters we accept as they are: letters, digits, "-", "." and "_".
// Everything else a WHATWG parser would either reject or transform (percent
// decoding, IDNA), so we refuse rather than guess.
bool plain_host(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

// The minimum of three characters demands something between the brackets, so "[]" fails. Hex
// digits must already be lower case.
bool plain_ipv6(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
  });
}

}  // namespace

std::optional<Url> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces are stripped; tabs and line
  // breaks anywhere are removed.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // Owns the cleaned characters. The views rest, authority, host and port below all point into it,
  // so it must stay unchanged until parsing ends.
  std::string text;
  text.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }

  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  Url url;
  // The first character must be a letter; digits, "+", "-" and "." count only from the second on.
  // A relative text such as "/a:b" therefore fails at its slash.
  for (std::size_t i = 0; i < colon; ++i) {
    char c = lower(text[i]);
    bool ok = (c >= 'a' && c <= 'z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    url.scheme.push_back(c);
  }
  std::string_view rest = std::string_view(text).substr(colon + 1);

  const bool special = is_special(url.scheme);
  std::string_view authority;
  if (url.scheme == "file") {
    // file: has a host only between "//" and the next slash, usually empty.
    if (rest.size() < 2 || (rest[0] != '/' && rest[0] != '\\') || (rest[1] != '/' && rest[1] != '\\')) {
      // "file:/tmp/x" ends here: a success with no host.
      return url;
    }
    rest.remove_prefix(2);
    authority = rest.substr(0, rest.find_first_of("/\\?#"));
  } else if (special) {
    // Special schemes ignore any number of "/" and "\" before the host.
    std::size_t skip = 0;
    while (skip < rest.size() && (rest[skip] == '/' || rest[skip] == '\\')) ++skip;
    rest.remove_prefix(skip);
    authority = rest.substr(0, rest.find_first_of("/\\?#"));
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    // A backslash does not end the authority for other schemes. It stays in the host, where the
    // character check refuses it.
    authority = rest.substr(0, rest.find_first_of("/?#"));
  } else {
    return url;  // mailto:, about:blank, data:, blob:…: no host
  }

  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority, port;
  // An IPv6 host contains colons of its own, so the port is looked for only after the closing
  // bracket.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }

  std::string lowered;
  for (char c : host) lowered.push_back(lower(c));
  // An empty host is fatal for special schemes except file; elsewhere it leaves url.host unset.
  if (lowered.empty()) {
    if (special && url.scheme != "file") return std::nullopt;
  } else if (!plain_host(lowered) && !plain_ipv6(lowered)) {
    return std::nullopt;
  }
  if (!lowered.empty()) url.host = std::move(lowered);

  if (!port.empty()) {
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Tested after each digit, so a long run of digits is refused before value can overflow.
      if (value > 65535) return std::nullopt;
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  return url;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  for (std::string_view rest = host;;) {
    const std::size_t dot = rest.find('.');
    // Without a further dot, find() gives npos and substr() takes the whole remainder as the last
    // part.
    const std::string_view part = rest.substr(0, dot);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || ++parts > 4) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // "127.1" gets here with two parts and is refused; "127.0.0.1." fails earlier on its empty last
  // part.
  return parts == 4;
}

}  // namespace kelvara_vort::intake
