// Splitting a child's output into lines.
//
// A line ends at "\n"; the "\n" and one "\r" right before it are removed. A
// last line without "\n" still counts (and keeps a trailing "\r"). Lines have
// no length limit. Each line must be valid UTF-8: the first one that is not
// ends the delivery, and neither it nor any line after it is delivered.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace kelvara_vort::base {

// A quarter of the 1 MiB pipe a run's output gets (widen_pipe): a child that
// streams fast fills the pipe between two reads, and each read takes a large
// piece of it in one system call (8 KiB reads spent more time in the kernel's
// pipe code than in everything else). The size changes neither the lines nor
// the time a reader takes per read by more than the fraction of a millisecond
// that splitting one read costs.
inline constexpr std::size_t kReadBufferSize = 256 * 1024;

enum class LinesEnd { EndOfData, ReadError, InvalidUtf8 };

// The pure part: feed it bytes in chunks of any size, it calls `on_line` with
// each complete line. The chunk boundaries never change the lines.
class LineSplitter {
 public:
  // Returns false once an invalid line has been met; feed nothing after that.
  template <class OnLine>
  bool feed(std::string_view chunk, OnLine&& on_line) {
    // The complete lines of a chunk are checked in one pass rather than one
    // call per line (a run's lines are short and come by the thousand);
    // '\n' is ASCII, so the span is valid exactly when each of its lines is.
    // After a span that is not, each line is checked alone to find the first
    // bad one.
    const char* checked_end = chunk.data();
    bool check_each = false;
    while (!chunk.empty()) {
      const void* nl = std::memchr(chunk.data(), '\n', chunk.size());
      if (!nl) {
        partial_.append(chunk);
        return true;
      }
      auto len = static_cast<std::size_t>(static_cast<const char*>(nl) - chunk.data());
      std::string_view line;
      bool checked = false;
      if (partial_.empty()) {
        line = chunk.substr(0, len);  // no copy for lines inside one chunk
        if (!check_each && chunk.data() + len > checked_end) {
          const std::size_t last = chunk.rfind('\n');  // found: the line above ends in this chunk
          if (is_valid_utf8(chunk.substr(0, last))) {
            checked_end = chunk.data() + last;
          } else {
            check_each = true;
          }
        }
        checked = chunk.data() + len <= checked_end;
      } else {
        partial_.append(chunk.data(), len);
        line = partial_;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!checked && !is_valid_utf8(line)) return false;
      on_line(line);
      partial_.clear();
      chunk.remove_prefix(len + 1);
    }
    return true;
  }

  // At end of data: delivers the last line if it had no terminator.
  template <class OnLine>
  bool finish(OnLine&& on_line) {
    if (partial_.empty()) return true;
    std::string last = std::move(partial_);
    partial_.clear();
    if (!is_valid_utf8(last)) return false;
    on_line(std::string_view(last));
    return true;
  }

 private:
  std::string partial_;
};

// Reads `fd` through a kReadBufferSize buffer until end of data or a read
// error (an interrupted read is retried). Does not close `fd`. After an
// invalid line the pipe is still read to its end and the rest thrown away:
// the writer does not know we stopped, and a pipe closed by us would end it
// with SIGPIPE (or fail its writes with EPIPE) at its next write, a run or an
// install lost to one odd byte. The result is InvalidUtf8 in that case.
// `on_read()` is called after every read that returned data or the end of
// data, before the lines that read completes: a caller that needs the time
// of each line takes it once per read rather than once per line.
template <class OnRead, class OnLine>
LinesEnd read_lines(int fd, OnRead&& on_read, OnLine&& on_line) {
  LineSplitter splitter;
  // On the heap: readers run on threads whose stacks are sized by
  // RLIMIT_STACK, which the user may have made smaller than this buffer.
  auto buffer = std::make_unique_for_overwrite<char[]>(kReadBufferSize);
  bool delivering = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), kReadBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return delivering ? LinesEnd::ReadError : LinesEnd::InvalidUtf8;
    }
    if (!delivering) {
      if (n == 0) return LinesEnd::InvalidUtf8;
      continue;
    }
    on_read();
    if (n == 0) {
      return splitter.finish(on_line) ? LinesEnd::EndOfData : LinesEnd::InvalidUtf8;
    }
    if (!splitter.feed(std::string_view(buffer.get(), static_cast<std::size_t>(n)), on_line)) {
      delivering = false;
      splitter = LineSplitter();  // the bad line may be long: let go of it now
    }
  }
}

template <class OnLine>
LinesEnd read_lines(int fd, OnLine&& on_line) {
  return read_lines(fd, [] {}, on_line);
}

}  // namespace kelvara_vort::base
