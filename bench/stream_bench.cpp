// (a) What the stdout reader of a run costs per byte: line splitting and
// stream translation, on a realistic session and on input-delta lines
// alone (made up, and for the translation also the genuine tool's recorded
// lines), next to what merely reading the same bytes from a pipe costs.
//
//   Translate/*      in memory, in reads of the line readers' size (64 KiB),
//                    the time taken once per read as the reader does: the
//                    translator's own rate
//   ReadRunOutput/*  the real stdout reader (read_run_output) on a pipe that
//                    a second thread fills: everything a run's output costs
//                    up to the page's channel
//   PipeReadOnly/*   the same pipe, read as the line readers read it (64 KiB at
//                    a time) and thrown away
#include <benchmark/benchmark.h>

#include <thread>

#include "base/clock.hpp"
#include "base/line_reader.hpp"
#include "base/process.hpp"
#include "claude/claude_state.hpp"
#include "claude/run_output.hpp"
#include "claude/stream_translator.hpp"
#include "stream_sample.hpp"

namespace {

using namespace kelvara_vort::base;
using namespace kelvara_vort::claude;
using vort_bench::StreamMix;

constexpr std::size_t kStreamBytes = 64 * 1000 * 1000;

class CountingChannel final : public EventChannel {
 public:
  void send(std::string) override { ++messages; }
  std::size_t messages = 0;
};

struct Sample {
  std::string bytes;
  std::size_t lines;
};

const Sample& sample(StreamMix mix) {
  auto make = [](StreamMix m) {
    std::string s = vort_bench::make_stream(m, kStreamBytes);
    return Sample{s, vort_bench::count_lines(s)};
  };
  static const Sample samples[] = {make(StreamMix::Realistic), make(StreamMix::InputDeltas),
                                   make(StreamMix::Recorded), make(StreamMix::RecordedInputDeltas)};
  return samples[static_cast<int>(mix)];
}

void report(benchmark::State& state, const Sample& s) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.bytes.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.lines));
}

void Translate(benchmark::State& state, StreamMix mix) {
  const Sample& s = sample(mix);
  const Clock& clock = Clock::steady();
  for (auto _ : state) {
    CountingChannel channel;
    Nanos now = clock.now();
    StreamTranslator translator(channel, now);
    LineSplitter splitter;
    auto on_line = [&](std::string_view line) { translator.line(line, now); };
    const std::string_view all(s.bytes);
    for (std::size_t at = 0; at < all.size(); at += kReadBufferSize) {
      now = clock.now();
      splitter.feed(all.substr(at, kReadBufferSize), on_line);
    }
    splitter.finish(on_line);
    translator.flush();
    benchmark::DoNotOptimize(channel.messages);
  }
  report(state, s);
}

// A thread that writes the sample into a pipe and closes it; returns the
// read end.
UniqueFd feed_pipe(const std::string& bytes, std::thread& writer) {
  auto pipe = make_pipe();
  if (!pipe) std::abort();
  writer = std::thread([&bytes, fd = std::move(pipe->second)] { write_all(fd.get(), bytes.data(), bytes.size()); });
  return std::move(pipe->first);
}

void ReadRunOutput(benchmark::State& state, StreamMix mix) {
  const Sample& s = sample(mix);
  for (auto _ : state) {
    std::thread writer;
    auto channel = std::make_shared<CountingChannel>();
    RunOutput output;
    output.channel = channel;
    output.registry = std::make_shared<RunRegistry>();
    output.stderr_tail = std::make_shared<StderrTail>();
    output.stdout_pipe = feed_pipe(s.bytes, writer);
    read_run_output(std::move(output), Clock::steady());
    writer.join();
    benchmark::DoNotOptimize(channel->messages);
  }
  report(state, s);
}

void PipeReadOnly(benchmark::State& state, StreamMix mix) {
  const Sample& s = sample(mix);
  for (auto _ : state) {
    std::thread writer;
    UniqueFd fd = feed_pipe(s.bytes, writer);
    static char buffer[kReadBufferSize];
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
    writer.join();
    benchmark::DoNotOptimize(total);
  }
  report(state, s);
}

BENCHMARK_CAPTURE(Translate, realistic, StreamMix::Realistic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Translate, input_deltas, StreamMix::InputDeltas)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Translate, recorded, StreamMix::Recorded)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Translate, recorded_input_deltas, StreamMix::RecordedInputDeltas)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadRunOutput, realistic, StreamMix::Realistic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ReadRunOutput, input_deltas, StreamMix::InputDeltas)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PipeReadOnly, realistic, StreamMix::Realistic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PipeReadOnly, input_deltas, StreamMix::InputDeltas)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
