// The request lines of vort-bridge, the headless front end: one JSON object
// per line with `cmd` (string, required), `id` (any JSON, echoed; default
// null), `args` (any JSON; default {}), `page` (the calling page's URL, or
// "local"; default the dashboard URL) and `window` (default "main"); and the
// answer and channel lines it writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "intake/access_list.hpp"
#include "intake/intake.hpp"

namespace kelvara_vort::bridge {

// A line read: the request for the intake, the caller it names, and its id
// as the answer echoes it.
struct BridgeRequest {
  intake::Caller caller;  // the line's page, as both the document and its view
  intake::Request request;
  std::string id_json = "null";  // see bridge_id_json()
};

// A line that is no request: answered with `text` and nothing else happens.
struct BridgeRequestError {
  std::string id_json;  // the request's id (bridge_id_json()) when it had one, else null
  std::string text;
};

// The id as the answer echoes it: the id member's JSON text exactly as the
// line wrote it, only the spaces between its tokens left out. A client
// compares the ids it sent with those that come back, and a JSON reader
// would change some of them on the way (an integer beyond 64 bits becomes a
// float, 1E2 becomes 100.0, an object's names come out sorted).
std::string bridge_id_json(std::string_view id_text);

// `dashboard_url`: the page a request without `page` speaks for. A line that
// is JSON but that the reader refuses (nested too deep, an unpaired surrogate
// escape, a number out of range) is still answered under its id when the id
// can be read: as a request whose arguments are unreadable when only they
// are, otherwise as an error naming the member.
base::Result<BridgeRequest, BridgeRequestError> parse_bridge_request(std::string_view line,
                                                                     std::string_view dashboard_url);

// {"id":…,"ok":…} / {"id":…,"error":…}, with the id's and the answer's JSON
// texts as they are.
std::string bridge_answer_line(std::string_view id_json, bool ok, std::string_view answer_json);
// {"channel":N,"message":…}
std::string bridge_channel_line(std::uint32_t channel, std::string_view message_json);

}  // namespace kelvara_vort::bridge
