// The one way a driver function fails (LevelDB's Status, carrying the value
// on success): a Result<T> holds either the T or a Failure.
//
// A Failure says what the page is told and, when a system call failed, its
// errno. The text is one of the Czech sentences the driver defines as
// constants beside the rule that produces them, chosen where the failure is
// understood: a run's checks name their own sentence. The layers below the
// commands (starting processes, writing files) serve several commands and
// cannot know which sentence fits, so their failures carry only the errno,
// and the command that called them answers with its own sentence.
//
// Success costs one discriminator beside the value; a Failure is two words.
// A Result is a plain value, bound to no thread. Functions whose result must
// not be dropped say so with [[nodiscard]]; waiting for a child or writing
// to a reader that may be gone are often done for their effect alone.
#pragma once

#include <string_view>
#include <utility>
#include <variant>

namespace kelvara_vort::claude {

struct Failure {
  std::string_view text;  // a constant with static storage; empty below the commands
  int error = 0;          // errno of the system call that failed, 0 when none did

  // A system call's failure, below the commands.
  static Failure from_errno(int error) { return {{}, error}; }
};

template <class T = void>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, failure) {}

  explicit operator bool() const { return state_.index() == 0; }

  // Only on success.
  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }

  // Only on failure.
  const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failed_(true), failure_(failure) {}

  explicit operator bool() const { return !failed_; }

  // Only on failure.
  const Failure& failure() const { return failure_; }

 private:
  bool failed_ = false;
  Failure failure_;
};

}  // namespace kelvara_vort::claude
