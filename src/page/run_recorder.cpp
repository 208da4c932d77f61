/*
 * Turns one run's callbacks into a file of JSON lines, in two layers: RecordingText formats and
 * times the entries, and RunRecorder adds the file and the lock. The function record_runs()
 * returns builds both for a run, header first. Entries gather in memory and go out in blocks; the
 * end of the run flushes the rest, closes the file and renames it. An empty fd_ marks a recording
 * as over, by failure or by its end, and later callbacks then do nothing.
 */
#include "page/run_recorder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <mutex>

#include "base/files.hpp"
#include "base/json_text.hpp"
#include "base/process.hpp"
#include "base/unique_fd.hpp"
#include "intake/deployment.hpp"

namespace kelvara_vort::page {

namespace {

// What a recording keeps in memory before it is written out: a run's output
// can run to hundreds of megabytes.
constexpr std::size_t kWriteAt = 64 * 1024;

constexpr base::Nanos kNanosPerMs = 1'000'000;

// `line` with every occurrence of `token` replaced by kTokenMark.
std::string without_token(std::string_view line, std::string_view token) {
  std::string out;
  std::size_t from = 0;
  // `token` must not be empty: it would match at `from` without moving on, and the loop would
  // never end. entry() checks that first.
  for (std::size_t at; (at = line.find(token, from)) != std::string_view::npos; from = at + token.size()) {
    out.append(line.substr(from, at - from));
    out.append(kTokenMark);
  }
  out.append(line.substr(from));
  return out;
}

class RunRecorder final : public claude::RunTap {
 public:
  RunRecorder(std::string path, RecordingText text, const base::Clock& clock)
      : path_(std::move(path)), part_(path_ + ".part"), text_(std::move(text)), clock_(clock) {
    fd_.reset(::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | base::kOpenFlags, 0666));
    if (!fd_) give_up(errno);
  }

  // The clock is read under the lock, so entries are timed in the order they are added.
  void out_line(std::string_view line) override {
    std::lock_guard lock(mutex_);
    if (!fd_) return;
    text_.out_line(line, clock_.now());
    write_if_full();
  }

  void err_line(std::string_view line) override {
    std::lock_guard lock(mutex_);
    if (!fd_) return;
    text_.err_line(line, clock_.now());
    write_if_full();
  }

  void ended(std::optional<int> code) override {
    std::lock_guard lock(mutex_);
    if (!fd_) return;
    text_.exit(code, clock_.now());
    if (!write_out()) return;
    // Released first, so that fd_ does not close the same descriptor again. A failed close can
    // report a late write error, so the rename waits for it.
    if (::close(fd_.release()) != 0) {
      give_up(errno);
      return;
    }
    if (::rename(part_.c_str(), path_.c_str()) != 0) give_up(errno);
  }

 private:
  void write_if_full() {
    // The result can be dropped: a failed write has emptied fd_, which the next callback checks.
    if (text_.pending() >= kWriteAt) write_out();
  }

  bool write_out() {
    const std::string text = text_.take();
    if (auto written = base::write_all(fd_.get(), text.data(), text.size()); !written) {
      give_up(written.failure().error);
      return false;
    }
    return true;
  }

  // A developer build's own diagnostic: the application has no log.
  void give_up(int error) {
    std::fprintf(stderr, "kelvara-vort: --record-runs: %s: %s; this run is not recorded\n", path_.c_str(),
                 std::strerror(error));
    fd_.reset();
    ::unlink(part_.c_str());
  }

  // Must stay declared before part_, which is initialised from it.
  const std::string path_;
  const std::string part_;
  std::mutex mutex_;
  RecordingText text_;
  const base::Clock& clock_;
  base::UniqueFd fd_;
};

}  // namespace

std::string recording_name(claude::RunId id, const std::tm& started) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &started);
  return "run-" + std::string(stamp) + "-" + std::to_string(id);
}

RecordingText::RecordingText(std::string_view name, std::string_view app_version, const claude::RunStart& run,
                             base::Nanos started)
    : token_(run.token), started_(started) {
  text_ = "{\"vort_recording\":1,\"name\":";
  base::append_json_string(text_, name);
  text_ += ",\"description\":";
  base::append_json_string(text_, "Run " + std::to_string(run.id) + " of " + std::string(intake::kProductName) + " " +
                                      std::string(app_version) + ", recorded with --record-runs.");
  text_ += ",\"request\":{\"command\":\"claude_run\",\"kind\":";
  text_ += run.studio ? "\"studio\"" : "\"standard\"";
  text_ += "}}\n";
}

void RecordingText::append_ms(base::Nanos now) {
  const base::Nanos since = now > started_ ? now - started_ : 0;
  // Rounds the total, not each gap. Entries at 1.4, 2.8 and 4.2 ms have totals 1, 3 and 4, so they
  // get 1, 2 and 1; rounding each gap of 1.4 would add up to only 3.
  const std::int64_t total = (since + kNanosPerMs / 2) / kNanosPerMs;
  const std::int64_t ms = total > written_ms_ ? total - written_ms_ : 0;
  written_ms_ += ms;
  text_ += "{\"ms\":";
  text_ += std::to_string(ms);
}

void RecordingText::entry(std::string_view stream, std::string_view line, base::Nanos now) {
  append_ms(now);
  text_ += ",\"";
  text_ += stream;
  text_ += "\":";
  // The token is replaced before escaping, which could change its characters and hide it from the
  // search.
  if (!token_.empty() && line.find(token_) != std::string_view::npos) {
    base::append_json_string(text_, without_token(line, token_));
  } else {
    base::append_json_string(text_, line);
  }
  text_ += "}\n";
}

void RecordingText::exit(std::optional<int> code, base::Nanos now) {
  append_ms(now);
  text_ += ",\"exit\":";
  text_ += code ? std::to_string(*code) : "null";
  text_ += "}\n";
}

std::string RecordingText::take() {
  std::string text = std::move(text_);
  // A moved-from string has unspecified content; clearing it makes pending() start from 0 again.
  text_.clear();
  return text;
}

// `clock` is held by reference here and in each recorder, so it must outlive both.
claude::RunTaps record_runs(std::string folder, std::string app_version, const base::Clock& clock) {
  return [folder = std::move(folder), app_version = std::move(app_version),
          &clock](const claude::RunStart& run) -> std::shared_ptr<claude::RunTap> {
    const base::Nanos started = clock.now();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const std::string name = recording_name(run.id, local);
    return std::make_shared<RunRecorder>(base::join_path(folder, name + ".jsonl"),
                                         RecordingText(name, app_version, run, started), clock);
  };
}

}  // namespace kelvara_vort::page
