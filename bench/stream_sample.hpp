// Stream-JSON output of the kind a run of the tool writes, made up for
// measurements: the line kinds, sizes and mix of a real session.
#pragma once

#include <cstddef>
#include <string>

namespace vort_bench {

enum class StreamMix {
  // A session: init, assistant and user lines, text deltas word by word, and
  // tool calls whose input streams as thousands of input-delta lines of a
  // few hundred bytes each (a page's code being saved through a tool).
  Realistic,
  // Only input-delta lines of a few hundred bytes.
  InputDeltas,
};

// At least `bytes` bytes of whole lines, each ended by "\n".
std::string make_stream(StreamMix mix, std::size_t bytes);

// How many lines `stream` holds.
std::size_t count_lines(const std::string& stream);

}  // namespace vort_bench
