// vort_bench_write_stream MIX MEGABYTES FILE: writes a sample stream
// (MIX "realistic" or "input-deltas") of at least MEGABYTES MB to FILE.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stream_sample.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s realistic|input-deltas MEGABYTES FILE\n", argv[0]);
    return 2;
  }
  const std::string mix = argv[1];
  const auto bytes = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10)) * 1'000'000;
  const std::string stream = vort_bench::make_stream(
      mix == "realistic" ? vort_bench::StreamMix::Realistic : vort_bench::StreamMix::InputDeltas, bytes);
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out || std::fwrite(stream.data(), 1, stream.size(), out) != stream.size() || std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
