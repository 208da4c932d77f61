#include "intake/command_args.hpp"

#include <algorithm>
#include <limits>

#include "intake/refusals.hpp"

namespace kelvara_vort::intake {

using nlohmann::json;

ArgDecoder::ArgDecoder(std::string_view command, const ParsedJson& args) : command_(command), args_(args) {}

const json* ArgDecoder::member(std::string_view key) const {
  if (!args_.value.is_object()) return nullptr;
  auto it = args_.value.find(key);
  return it == args_.value.end() ? nullptr : &*it;
}

bool ArgDecoder::missing(std::string_view key) {
  error_ = missing_key_refusal(command_, key);
  return false;
}

bool ArgDecoder::invalid(std::string_view key, std::string_view expected) {
  error_ = invalid_value_refusal(command_, key, "expected " + std::string(expected));
  return false;
}

bool ArgDecoder::string(std::string_view key, std::string& out) {
  const json* value = member(key);
  if (!value || value->is_null()) return missing(key);
  if (!value->is_string()) return invalid(key, "a string");
  out = value->get<std::string>();
  return true;
}

bool ArgDecoder::optional_string(std::string_view key, std::optional<std::string>& out) {
  const json* value = member(key);
  if (!value || value->is_null()) {
    out.reset();
    return true;
  }
  if (!value->is_string()) return invalid(key, "a string or null");
  out = value->get<std::string>();
  return true;
}

bool ArgDecoder::optional_bool(std::string_view key, std::optional<bool>& out) {
  const json* value = member(key);
  if (!value || value->is_null()) {
    out.reset();
    return true;
  }
  if (!value->is_boolean()) return invalid(key, "true, false or null");
  out = value->get<bool>();
  return true;
}

std::optional<claude::RunFile> decode_run_file(const json& value, const std::vector<std::string>& repeated) {
  if (value.is_object()) {
    for (const std::string& key : repeated) {
      if (key == "name" || key == "data") return std::nullopt;
    }
    auto name = value.find("name");
    auto data = value.find("data");
    if (name == value.end() || data == value.end() || !name->is_string() || !data->is_string()) {
      return std::nullopt;
    }
    return claude::RunFile{name->get<std::string>(), data->get<std::string>()};
  }
  if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string()) {
    return claude::RunFile{value[0].get<std::string>(), value[1].get<std::string>()};
  }
  return std::nullopt;
}

bool ArgDecoder::optional_files(std::string_view key, std::optional<std::vector<claude::RunFile>>& out) {
  const json* value = member(key);
  if (!value || value->is_null()) {
    out.reset();
    return true;
  }
  static constexpr std::string_view expected =
      "a list of files, each {\"name\": string, \"data\": string} or [name, data], or null";
  if (!value->is_array()) return invalid(key, expected);
  std::vector<claude::RunFile> files;
  files.reserve(value->size());
  for (std::size_t i = 0; i < value->size(); ++i) {
    const std::string place[] = {std::string(key), std::to_string(i)};
    auto file = decode_run_file((*value)[i], args_.repeated_in(place));
    if (!file) return invalid(key, expected);
    files.push_back(std::move(*file));
  }
  out = std::move(files);
  return true;
}

namespace {
// An unsigned 32-bit integer given as a JSON integer (not 1.0, not "7").
std::optional<std::uint32_t> as_u32(const json& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  } else if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}
}  // namespace

bool ArgDecoder::run_id(std::string_view key, claude::RunId& out) {
  const json* value = member(key);
  if (!value || value->is_null()) return missing(key);
  auto id = as_u32(*value);
  if (!id) return invalid(key, "an integer from 0 to 4294967295");
  out = *id;
  return true;
}

bool ArgDecoder::channel(std::string_view key, ChannelRef& out) {
  const json* value = member(key);
  if (!value || value->is_null()) return missing(key);
  static constexpr std::string_view expected = "an event channel reference {\"__channel\": N}";
  if (!value->is_object() || value->size() != 1) return invalid(key, expected);
  auto it = value->find("__channel");
  if (it == value->end()) return invalid(key, expected);
  auto number = as_u32(*it);
  if (!number) return invalid(key, expected);
  out = {key, *number};
  return true;
}

bool ArgDecoder::open(const ChannelRef& ref, const OpenChannel& open_channel, claude::ChannelHandle& out) {
  out = open_channel ? open_channel(ref.number) : nullptr;
  if (!out) return invalid(ref.key, "a channel of this page");
  return true;
}

std::optional<claude::RunRequest> decode_run_request(ArgDecoder& d, ChannelRef& on_event) {
  claude::RunRequest r;
  if (d.string("prompt", r.prompt) && d.string("token", r.token) &&
      d.optional_string("resume", r.resume) && d.optional_files("files", r.files) &&
      d.optional_string("system", r.system) && d.optional_bool("web", r.web) &&
      d.optional_string("model", r.model) && d.optional_string("effort", r.effort) &&
      d.channel("onEvent", on_event)) {
    return r;
  }
  return std::nullopt;
}

}  // namespace kelvara_vort::intake
