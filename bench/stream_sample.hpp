// Stream-JSON output of the kind a run of the tool writes, for measurements:
// made up with the line kinds, sizes and mix of a real session, or the
// genuine tool's recorded lines.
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
  // The genuine tool's own lines, as devkit/recordings holds them (every
  // recording's standard output), in a fixed pseudo-random order.
  Recorded,
  // Only the input-delta lines among those.
  RecordedInputDeltas,
};

// At least `bytes` bytes of whole lines, each ended by "\n".
std::string make_stream(StreamMix mix, std::size_t bytes);

// How many lines `stream` holds.
std::size_t count_lines(const std::string& stream);

}  // namespace vort_bench
