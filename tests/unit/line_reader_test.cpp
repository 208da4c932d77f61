#include "base/line_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace {

using kelvara_vort::base::is_valid_utf8;
using kelvara_vort::base::LineSplitter;

struct Split {
  std::vector<std::string> lines;
  bool ok = true;
};

// The lines as the contract defines them, one line at a time.
Split reference(std::string_view bytes) {
  Split out;
  while (!bytes.empty()) {
    auto nl = bytes.find('\n');
    std::string_view line = bytes.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_valid_utf8(line)) {
      out.ok = false;
      return out;
    }
    out.lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
  }
  return out;
}

Split split_in_chunks(std::string_view bytes, std::size_t chunk_size) {
  Split out;
  LineSplitter splitter;
  auto collect = [&](std::string_view line) { out.lines.emplace_back(line); };
  for (std::size_t at = 0; at < bytes.size(); at += chunk_size) {
    if (!splitter.feed(bytes.substr(at, chunk_size), collect)) {
      out.ok = false;
      return out;
    }
  }
  out.ok = splitter.finish(collect);
  return out;
}

TEST(LineSplitter, ChunkBoundariesNeverChangeTheLinesOrWhereAnInvalidOneStops) {
  const std::string long_ascii(100, 'x');
  const std::string cases[] = {
      "",
      "a\nb\r\n\r\nlast",
      "ř\nžluťoučký kůň\n\xF0\x9F\x98\x80\n",
      "good\nbad \xFF here\nnever delivered\n",
      long_ascii + "\n" + long_ascii + "\xC5\x99\n\xE2\x80\n" + long_ascii + "\n",  // cut short before "\n"
      "one\ntwo\nthree\n\xED\xA0\x80",  // a surrogate in the unterminated last line
      "kept\r",                          // a last line keeps its "\r"
      "\xC5\n\x99\n",                    // the halves of one character on two lines
  };
  for (const auto& bytes : cases) {
    const Split expected = reference(bytes);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64},
                              bytes.size() + 1}) {
      const Split got = split_in_chunks(bytes, chunk);
      EXPECT_EQ(got.lines, expected.lines) << "chunks of " << chunk << " of: " << bytes;
      EXPECT_EQ(got.ok, expected.ok) << "chunks of " << chunk << " of: " << bytes;
    }
  }
}

}  // namespace
