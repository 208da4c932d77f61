// The argument decoder with any command name and any JSON text.
//
// Input: the command name, a line feed, then the arguments' JSON text. The
// arguments are decoded in the command's own order (any other name gets every
// kind of decoding), and what was decoded must be exactly what the JSON held;
// a failure must name the command. The call parser must accept exactly the
// JSON documents a plain parser accepts, short of absurd nesting.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "fuzz_check.hpp"
#include "intake/call_json.hpp"
#include "intake/command_args.hpp"

namespace {

using nlohmann::json;
using namespace kelvara_vort;

class NullChannel final : public claude::EventChannel {
 public:
  void send(std::string) override {}
};

// How deeply objects and arrays nest in a valid JSON text.
struct DepthMeter : nlohmann::json_sax<json> {
  int depth = 0, deepest = 0;
  bool open() {
    deepest = std::max(deepest, ++depth);
    return true;
  }
  bool close() {
    --depth;
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

const json* member(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

void check_failure(const intake::ArgDecoder& decoder, std::string_view command) {
  const std::string& error = decoder.error();
  FUZZ_CHECK(error.starts_with("Command " + std::string(command) + ": "));
  if (base::is_valid_utf8(command)) FUZZ_CHECK(base::is_valid_utf8(error));
}

void check_optional_string(const json& args, const char* key, const std::optional<std::string>& value) {
  const json* m = member(args, key);
  FUZZ_CHECK(m ? value && *m == *value : !value);
}

// Odd channel numbers are not the page's, to reach that refusal too.
intake::OpenChannel page_channels(int& opened, std::uint32_t& opened_number) {
  return [&](std::uint32_t number) -> claude::ChannelHandle {
    ++opened;
    opened_number = number;
    return number % 2 ? nullptr : std::make_shared<NullChannel>();
  };
}

void check_run(std::string_view command, const intake::ParsedJson& parsed) {
  const json& args = parsed.value;
  int opened = 0;
  std::uint32_t opened_id = 0;
  intake::ArgDecoder decoder(command, parsed);
  intake::ChannelRef on_event;
  auto request = intake::decode_run_request(decoder, on_event);
  // A channel is opened only once every argument has been decoded.
  if (request) decoder.open(on_event, page_channels(opened, opened_id), request->on_event);
  FUZZ_CHECK(opened <= 1);
  if (!request || !request->on_event) {
    check_failure(decoder, command);
    return;
  }
  FUZZ_CHECK(decoder.error().empty());
  FUZZ_CHECK(opened == 1 && request->on_event && opened_id % 2 == 0);
  FUZZ_CHECK(args.at("onEvent").at("__channel") == opened_id);
  FUZZ_CHECK(args.at("prompt") == request->prompt);
  FUZZ_CHECK(args.at("token") == request->token);
  check_optional_string(args, "resume", request->resume);
  check_optional_string(args, "system", request->system);
  check_optional_string(args, "model", request->model);
  check_optional_string(args, "effort", request->effort);
  const json* web = member(args, "web");
  FUZZ_CHECK(web ? request->web && *web == *request->web : !request->web);
  const json* files = member(args, "files");
  FUZZ_CHECK(files ? request->files.has_value() : !request->files);
  if (files) {
    FUZZ_CHECK(files->is_array() && files->size() == request->files->size());
    for (std::size_t i = 0; i < files->size(); ++i) {
      const std::string place[] = {"files", std::to_string(i)};
      auto again = intake::decode_run_file((*files)[i], parsed.repeated_in(place));
      FUZZ_CHECK(again && again->name == (*request->files)[i].name && again->data == (*request->files)[i].data);
    }
  }
}

void check_run_id(std::string_view command, const intake::ParsedJson& parsed) {
  const json& args = parsed.value;
  intake::ArgDecoder decoder(command, parsed);
  claude::RunId id = 0;
  if (!decoder.run_id("runId", id)) {
    check_failure(decoder, command);
    return;
  }
  const json* value = member(args, "runId");
  FUZZ_CHECK(value && value->is_number_integer() && *value == id);
}

void check_line_channel(std::string_view command, const intake::ParsedJson& parsed) {
  const json& args = parsed.value;
  int opened = 0;
  std::uint32_t opened_id = 0;
  intake::ArgDecoder decoder(command, parsed);
  intake::ChannelRef ref;
  claude::ChannelHandle channel;
  bool ok = decoder.channel("onLine", ref) && decoder.open(ref, page_channels(opened, opened_id), channel);
  FUZZ_CHECK(opened <= 1);
  if (!ok) {
    check_failure(decoder, command);
    return;
  }
  FUZZ_CHECK(channel && opened == 1 && opened_id == ref.number);
  const json& written = args.at("onLine");
  FUZZ_CHECK(written.is_object() && written.size() == 1 && written.at("__channel") == ref.number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  std::string_view command = input.substr(0, newline);
  std::string_view text = input.substr(newline + 1);

  // The call parser takes exactly the JSON a plain parser takes, except
  // documents nested too deep to handle safely.
  auto args = intake::parse_call_json(text);
  DepthMeter meter;
  bool valid = json::sax_parse(text, &meter);
  FUZZ_CHECK(args.has_value() == (valid && meter.deepest <= intake::kMaxCallDepth));
  if (!args) return 0;

  if (command == "claude_run") {
    check_run(command, *args);
  } else if (command == "claude_cancel") {
    check_run_id(command, *args);
  } else if (command == "claude_install" || command == "claude_login") {
    check_line_channel(command, *args);
  } else {
    check_run(command, *args);
    check_run_id(command, *args);
    check_line_channel(command, *args);
  }
  return 0;
}
