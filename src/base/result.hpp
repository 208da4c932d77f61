// The one way a function that can fail says so (LevelDB's Status, carrying
// the value on success): a Result<T, E> holds either the T or a failure E.
//
// One template, and the failure type says what kind of failure it is:
//
// - A Failure (the default) carries a text that outlives it and, when a
//   system call failed, its errno. The driver puts there the Czech sentence
//   the page is told, one of the constants it defines beside the rule that
//   produces them, chosen where the failure is understood: a run's checks
//   name their own sentence. This room's layers (starting processes, writing
//   files, making threads) serve many callers and cannot know which sentence
//   fits, so their failures carry only the errno, and the command that
//   called them answers with its own sentence.
// - Where a failure is told in English text built from what was given (a
//   request line that is no request, a developer's command-line option),
//   the failure type owns that text.
//
// Where nothing is the whole answer (a lookup that finds nothing: no
// `claude` on the search path, a name that is no command, a text that is no
// URL), a function returns std::optional: there is no failure to describe,
// and its caller says in its own words what was missing.
//
// Success holds the value and a discriminator, nothing else: the failure is
// not constructed, so a failure type that owns text costs no allocation
// until something fails. A Failure is two words. A Result is a plain value,
// bound to no thread. Functions whose result must not be dropped say so with
// [[nodiscard]]; waiting for a child or writing to a reader that may be gone
// are often done for their effect alone.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelvara_vort::base {

// Text that outlives everything that refers to it: only a string literal or
// a constant of static storage (`constexpr std::string_view k… = "…"`)
// converts to it, because the conversion runs at compile time, where text
// that lives on the stack or on the heap is refused. A Failure holds one, so
// the sentence it carries can never be a temporary that dangles.
class ConstantText {
 public:
  constexpr ConstantText() = default;
  consteval ConstantText(const char* literal) : text_(literal) {}
  consteval ConstantText(std::string_view constant) : text_(constant) {}

  constexpr operator std::string_view() const { return text_; }
  friend constexpr bool operator==(ConstantText a, std::string_view b) { return a.text_ == b; }

 private:
  std::string_view text_;
};

struct Failure {
  ConstantText text;  // empty from this room's layers
  int error = 0;      // errno of the system call that failed, 0 when none did

  // A system call's failure, which its caller puts in its own words.
  static Failure from_errno(int error) { return {{}, error}; }
};

template <class T = void, class E = Failure>
class Result {
  static_assert(!std::is_same_v<T, E>, "a value and a failure of one type cannot be told apart");

 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  explicit operator bool() const { return state_.index() == 0; }

  // Only on success.
  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }

  // Only on failure.
  const E& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class Result<void, E> {
 public:
  Result() = default;
  Result(E failure) : failure_(std::move(failure)) {}

  explicit operator bool() const { return !failure_; }

  // Only on failure.
  const E& failure() const { return failure_.value(); }

 private:
  std::optional<E> failure_;
};

}  // namespace kelvara_vort::base
