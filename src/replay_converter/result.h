// Result type for fallible operations: a value, or the user-facing error text.
//
// Error texts are the fixed Simplified Chinese sentences that reach the page
// unchanged, so the error side is a plain UTF-8 string. No exception crosses
// a command; callers unwrap explicitly, or forward with KORVANE_TRY.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace korvane {

// The error side of a Result: one finished text.
struct Error {
  std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(state_).text; }
  Error take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

// A fallible operation that yields nothing.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.text)), failed_(true) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }

  const std::string& error() const { return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace korvane

#define KORVANE_CONCAT_INNER(a, b) a##b
#define KORVANE_CONCAT(a, b) KORVANE_CONCAT_INNER(a, b)

// Returns the error of a failed Status or Result from the enclosing function.
#define KORVANE_RETURN_IF_ERROR(expr)                        \
  do {                                                       \
    auto korvane_status_ = (expr);                           \
    if (!korvane_status_.ok()) return std::move(korvane_status_).take_error(); \
  } while (0)

// `KORVANE_ASSIGN_OR_RETURN(auto x, f());` unwraps a Result or returns its error.
#define KORVANE_ASSIGN_OR_RETURN(lhs, expr)                                  \
  KORVANE_ASSIGN_OR_RETURN_IMPL(KORVANE_CONCAT(korvane_result_, __LINE__), lhs, expr)
#define KORVANE_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)        \
  auto tmp = (expr);                                         \
  if (!tmp.ok()) return std::move(tmp).take_error();         \
  lhs = std::move(tmp).value()
