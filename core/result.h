#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace voxtari {

// Every back-end failure is a text that reaches the page unchanged.
//
// A class rather than an alias of tl::expected so that it can be [[nodiscard]]: a dropped
// failure is a text the user never sees. Where a caller means to ignore one it says so with
// (void). The interface is tl::expected's, and each converts to the other; only and_then and
// or_else refuse a function that returns a Result (they want tl::expected's own type), so chain
// with the macros below instead.
template <class T>
class [[nodiscard]] Result : public tl::expected<T, std::string> {
 public:
  using Expected = tl::expected<T, std::string>;
  using Expected::Expected;

  Result() = default;
  Result(const Expected& other) : Expected(other) {}
  Result(Expected&& other) : Expected(std::move(other)) {}

  // tl::expected's own comparisons would each take a Result as a different kind of argument,
  // which makes comparing two Results ambiguous.
  friend bool operator==(const Result& left, const Result& right) {
    return static_cast<const Expected&>(left) == static_cast<const Expected&>(right);
  }
};

inline tl::unexpected<std::string> failure(std::string text) {
  return tl::unexpected<std::string>(std::move(text));
}

}  // namespace voxtari

// Passing a failure up unchanged, the commonest thing a function does with one:
//
//   VOXTARI_TRY(config, read_config(path));   // a failure returns it; else *config is the value
//   VOXTARI_RETURN_IF_FAILED(write_file(path, bytes));   // the same where the value is not needed
//
// Use either only in a function that returns a Result, and only where the text needs nothing
// added; a failure that gains context ("cannot write x: ...") is still written out by hand.
// VOXTARI_TRY declares `name` in the enclosing scope, so it must stand as a statement of its
// own, never as the unbraced body of an if or a loop.
#define VOXTARI_TRY(name, expression) \
  auto name = (expression);           \
  if (!name) return ::voxtari::failure(std::move(name).error())

#define VOXTARI_RETURN_IF_FAILED(expression)                         \
  do {                                                               \
    if (auto voxtari_failed_ = (expression); !voxtari_failed_)       \
      return ::voxtari::failure(std::move(voxtari_failed_).error()); \
  } while (false)
