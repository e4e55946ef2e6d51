/*
 * Drives the two propagation macros, VOXTARI_TRY and VOXTARI_RETURN_IF_FAILED, through small
 * functions that chain fallible steps. The tests choose which step fails, then compare the
 * returned value or error text and, in the table test, how many steps ran. A last test covers
 * conversion between Result and tl::expected.
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

namespace {

using namespace voxtari;

// Each step counts its calls, so a test also sees that the macros evaluate their expression once
// and that nothing after a failure runs.
struct Steps {
  int calls = 0;

  Result<int> number(bool ok) {
    ++calls;
    if (!ok) return failure("no number");
    return 41;
  }
  Result<void> check(bool ok) {
    ++calls;
    if (!ok) return failure("check failed");
    return {};
  }
  Result<std::unique_ptr<int>> owned(bool ok) {
    ++calls;
    if (!ok) return failure("nothing owned");
    return std::make_unique<int>(7);
  }
};

// The macros return from the enclosing function, so a failed Result<int> or Result<void> has to
// become a Result<std::string> here: the error crosses over, the value type does not.
Result<std::string> describe(Steps& steps, bool number_ok, bool check_ok) {
  VOXTARI_TRY(number, steps.number(number_ok));
  VOXTARI_RETURN_IF_FAILED(steps.check(check_ok));
  return std::to_string(*number + 1);
}

Result<void> check_then_own(Steps& steps, bool check_ok, bool owned_ok, int& seen) {
  VOXTARI_RETURN_IF_FAILED(steps.check(check_ok));
  VOXTARI_TRY(owned, steps.owned(owned_ok));
  // The first star unwraps the Result, the second the unique_ptr. The int is copied out because
  // the pointer dies with this scope.
  seen = **owned;
  return {};
}

TEST(ResultPropagation, PassesTheFirstFailureUpUnchangedAndStopsThere) {
  struct Case {
    bool number_ok, check_ok;
    Result<std::string> expected;
    int calls;
  };
  // When both steps would fail, number's error must win with one call counted, since check is
  // never reached.
  const Case cases[] = {
      {true, true, std::string("42"), 2},
      {false, true, failure("no number"), 1},
      {true, false, failure("check failed"), 2},
      {false, false, failure("no number"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "number " << c.number_ok << ", check " << c.check_ok);
    Steps steps;
    EXPECT_EQ(describe(steps, c.number_ok, c.check_ok), c.expected);
    EXPECT_EQ(steps.calls, c.calls);
  }
}

TEST(ResultPropagation, WorksInFunctionsWithoutAValueAndOnMoveOnlyValues) {
  Steps steps;
  int seen = 0;
  EXPECT_TRUE(check_then_own(steps, true, true, seen).has_value());
  EXPECT_EQ(seen, 7);

  auto refused = check_then_own(steps, true, false, seen);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "nothing owned");

  // A braceless loop body takes the statement form like any other statement.
  const auto all_checked = [&](int times) -> Result<void> {
    // The step fails at i = 2, so two rounds pass and a third makes the lambda return the error.
    for (int i = 0; i < times; ++i) VOXTARI_RETURN_IF_FAILED(steps.check(i < 2));
    return {};
  };
  EXPECT_TRUE(all_checked(2).has_value());
  EXPECT_EQ(all_checked(3).error(), "check failed");
}

TEST(ResultPropagation, ResultAndTlExpectedConvertBothWays) {
  static_assert(std::is_convertible_v<tl::expected<int, std::string>, Result<int>>);
  static_assert(std::is_convertible_v<Result<int>, tl::expected<int, std::string>>);
  const tl::expected<int, std::string> plain = 3;
  const Result<int> wrapped = plain;
  EXPECT_EQ(wrapped, Result<int>(3));
  // An error whose text is "3" must not compare equal to the value 3.
  EXPECT_NE(wrapped, Result<int>(failure("3")));
}

}  // namespace
