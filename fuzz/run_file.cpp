// RunFile decoding from any JSON text.
//
// Input: JSON text of one attachment (or of a list of them). What is accepted
// must be an object with string members "name" and "data", each given once,
// or an array of exactly two strings, and the result must carry those two
// strings. Objects are checked against an independent count of their keys in
// the raw text, so that a member given twice is refused however it is spelt
// (the parser reports the names it saw twice beside the value).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "intake/call_json.hpp"
#include "intake/command_args.hpp"

namespace {

using nlohmann::json;
using namespace kelvara_vort;

// Counts the "name" and "data" keys of the top-level object, or of each
// object element of a top-level array, straight from the text.
struct KeyCounter : nlohmann::json_sax<json> {
  struct Counts {
    int name = 0, data = 0;
  };
  std::vector<Counts> open;         // one per open object or array
  std::vector<bool> is_object;
  Counts top;                       // the top-level object's
  std::vector<Counts> elements;     // per element of a top-level array

  bool start(bool object) {
    open.emplace_back();
    is_object.push_back(object);
    return true;
  }
  bool end() {
    if (open.size() == 1 && is_object[0]) top = open.back();
    if (open.size() == 2 && !is_object[0]) elements.push_back(is_object[1] ? open.back() : Counts{});
    open.pop_back();
    is_object.pop_back();
    return true;
  }
  bool scalar() {
    if (open.size() == 1 && !is_object[0]) elements.emplace_back();
    return true;
  }
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return start(true); }
  bool end_object() override { return end(); }
  bool start_array(std::size_t) override { return start(false); }
  bool end_array() override { return end(); }
  bool key(string_t& key) override {
    if (key == "name") ++open.back().name;
    if (key == "data") ++open.back().data;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void check(const json& value, const std::vector<std::string>& repeated, const KeyCounter::Counts& counts) {
  auto file = intake::decode_run_file(value, repeated);
  bool object_form = value.is_object() && counts.name == 1 && counts.data == 1 &&
                     value.at("name").is_string() && value.at("data").is_string();
  bool array_form = value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string();
  FUZZ_CHECK(file.has_value() == (object_form || array_form));
  if (!file) return;
  const json& name = object_form ? value.at("name") : value[0];
  const json& data = object_form ? value.at("data") : value[1];
  FUZZ_CHECK(name == file->name && data == file->data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = intake::parse_call_json(text);
  if (!parsed) return 0;
  const json& value = parsed->value;
  KeyCounter counter;
  FUZZ_CHECK(json::sax_parse(text, &counter));
  check(value, parsed->repeated_in({}), counter.top);
  if (value.is_array()) {
    FUZZ_CHECK(counter.elements.size() == value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::string place[] = {std::to_string(i)};
      check(value[i], parsed->repeated_in(place), counter.elements[i]);
    }
  }
  return 0;
}
