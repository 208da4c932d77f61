// The vort-bridge request-line parser with any bytes.
//
// Every line gets either a request or an error to answer with, and the answer
// line built for it is one valid JSON object that echoes the request's id,
// its text as the line wrote it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "bridge/protocol.hpp"
#include "fuzz_check.hpp"
#include "intake/call_json.hpp"

namespace {

using nlohmann::json;
using namespace kelvara_vort;

constexpr std::string_view kDashboard = "https://vort.kelvara.cz/dashboard";

// The answer line is one JSON object ending in a line feed, with `id` as given.
void check_answer_line(const std::string& id_json, bool ok, const std::string& answer_json) {
  const json id = json::parse(id_json, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!id.is_discarded());
  std::string line = bridge::bridge_answer_line(id_json, ok, answer_json);
  FUZZ_CHECK(!line.empty() && line.back() == '\n');
  FUZZ_CHECK(line.find('\n') == line.size() - 1);
  json parsed = json::parse(line, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(parsed.is_object() && parsed.size() == 2);
  FUZZ_CHECK(parsed.at("id") == id);
  FUZZ_CHECK(parsed.contains(ok ? "ok" : "error"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = bridge::parse_bridge_request(line, kDashboard);
  // The call parser's own view, which is what the request must carry on.
  auto strict = intake::parse_call_json(line);
  json plain = strict ? strict->value : json();

  if (!parsed) {
    const bridge::BridgeRequestError& error = parsed.failure();
    FUZZ_CHECK(!error.text.empty());
    if (plain.is_object() && plain.contains("id")) {
      FUZZ_CHECK(json::parse(error.id_json) == plain.at("id"));
    } else if (strict) {
      FUZZ_CHECK(error.id_json == "null");
    }
    check_answer_line(error.id_json, false, base::json_string(error.text));
    return 0;
  }

  const auto& [caller, request, id_json] = *parsed;
  FUZZ_CHECK(json::parse(id_json) == request.id);
  if (request.args_unreadable) {
    // JSON the reader refuses only in its arguments: refused under its id.
    FUZZ_CHECK(!strict);
    FUZZ_CHECK(request.args_unreadable->refusal(request.command).starts_with("Command " + request.command + ": "));
    return 0;
  }
  FUZZ_CHECK(plain.is_object());
  FUZZ_CHECK(plain.at("cmd") == request.command);
  FUZZ_CHECK(request.id == plain.value("id", json()));
  FUZZ_CHECK(request.args.value == plain.value("args", json::object()));
  // JSON on both sides of ==: with nlohmann-json 3.11 in C++20 (Debian 13)
  // a std::string on the left finds no operator.
  json page = plain.value("page", json());
  for (const intake::Page& side : {caller.document, caller.view}) {
    FUZZ_CHECK(side.local == (page == "local"));
    if (side.local) {
      FUZZ_CHECK(side.url.empty());
    } else {
      FUZZ_CHECK(json(side.url) == (page.is_null() ? json(std::string(kDashboard)) : page));
    }
  }
  json window = plain.value("window", json());
  FUZZ_CHECK(json(caller.window_label) == (window.is_null() ? json("main") : window));

  check_answer_line(id_json, true, "null");
  check_answer_line(id_json, false, base::json_string("Command " + request.command + ": refused"));
  std::string channel_line = bridge::bridge_channel_line(7, base::json_string(request.command));
  FUZZ_CHECK(json::parse(channel_line).at("message") == request.command);
  return 0;
}
