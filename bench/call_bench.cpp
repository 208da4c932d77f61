// (d) What reading a call costs per byte, as the window reads a page's post
// on its main thread before the access check and vort-bridge reads a line:
// the call's text read, its arguments decoded. Side by side, calls of about
// the same size:
//
//   plain           a run with a Czech prompt and three attachments of
//                   1 MB each in Base64, what a dashboard sends
//   small_objects   a run with 100,000 small attachments, no name repeated
//   repeated_names  the same, each attachment repeating a name: what a page
//                   can send to make the reading slow
//
// and, as the floor, nlohmann-json reading the same text into a value
// (JsonParse): the reading may cost more, never more than a few times that.
//
//   ReadPageCall/*   read_page_call() and claude_run's decoding
//   ReadBridgeLine/* vort-bridge's parse_bridge_request() and the decoding
//   JsonParse/*      nlohmann::json::parse() alone
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "bridge/protocol.hpp"
#include "intake/command_args.hpp"
#include "intake/intake.hpp"

namespace {

using namespace kelvara_vort;

enum class Mix { Plain, SmallObjects, RepeatedNames };

// The arguments of claude_run, as JSON text.
std::string run_args(Mix mix) {
  std::string args = R"({"prompt":")";
  for (int i = 0; i < 200; ++i) args += "Připrav přehled objednávek za minulý měsíc a shrň, co se změnilo. ";
  args += R"(","token":"vort_tok-2f9c.ABCDEFGHIJ_0123456789","onEvent":{"__channel":3},"files":[)";
  if (mix == Mix::Plain) {
    const std::string data(1'000'000, 'Q');
    for (int i = 0; i < 3; ++i) args += std::string(i ? "," : "") + R"({"name":"priloha-)" + std::to_string(i) + R"(.pdf","data":")" + data + "\"}";
  } else {
    const char* file = mix == Mix::SmallObjects ? R"({"name":"a.txt","data":"QUJD","size":3})"
                                                : R"({"name":"a.txt","data":"QUJD","x":1,"x":2})";
    for (int i = 0; i < 100'000; ++i) args += std::string(i ? "," : "") + file;
  }
  return args + "]}";
}

const std::string& page_call(Mix mix) {
  static const std::string texts[] = {"[7,\"claude_run\"," + run_args(Mix::Plain) + "]",
                                      "[7,\"claude_run\"," + run_args(Mix::SmallObjects) + "]",
                                      "[7,\"claude_run\"," + run_args(Mix::RepeatedNames) + "]"};
  return texts[static_cast<int>(mix)];
}

const std::string& bridge_line(Mix mix) {
  static const std::string texts[] = {R"({"id":7,"cmd":"claude_run","args":)" + run_args(Mix::Plain) + "}",
                                      R"({"id":7,"cmd":"claude_run","args":)" + run_args(Mix::SmallObjects) + "}",
                                      R"({"id":7,"cmd":"claude_run","args":)" + run_args(Mix::RepeatedNames) + "}"};
  return texts[static_cast<int>(mix)];
}

// claude_run's decoding, attachments included; false when it refused.
bool decode(const intake::ParsedJson& args) {
  intake::ArgDecoder decoder("claude_run", args);
  intake::ChannelRef on_event;
  return decode_run_request(decoder, on_event).has_value();
}

void ReadPageCall(benchmark::State& state, Mix mix) {
  const std::string& text = page_call(mix);
  for (auto _ : state) {
    auto call = intake::read_page_call(text);
    if (!call || !decode(call->args)) state.SkipWithError("the call was refused");
    benchmark::DoNotOptimize(call);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void ReadBridgeLine(benchmark::State& state, Mix mix) {
  const std::string& line = bridge_line(mix);
  for (auto _ : state) {
    auto request = bridge::parse_bridge_request(line, "https://vort.kelvara.cz/dashboard");
    if (!request || !decode(request->request.args)) state.SkipWithError("the line was refused");
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

void JsonParse(benchmark::State& state, Mix mix) {
  const std::string& text = page_call(mix);
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK_CAPTURE(ReadPageCall, plain, Mix::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadPageCall, small_objects, Mix::SmallObjects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadPageCall, repeated_names, Mix::RepeatedNames)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadBridgeLine, plain, Mix::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadBridgeLine, small_objects, Mix::SmallObjects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadBridgeLine, repeated_names, Mix::RepeatedNames)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(JsonParse, plain, Mix::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(JsonParse, small_objects, Mix::SmallObjects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(JsonParse, repeated_names, Mix::RepeatedNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
