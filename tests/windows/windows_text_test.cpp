#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace {

using namespace voxtari::platform::windows;

TEST(WideText, RoundTripsJapaneseAndRefusesBrokenInput) {
  const std::string text = "音声入力のテスト、𠮷野家。";
  const auto wide = to_utf16(text);
  ASSERT_TRUE(wide.has_value()) << wide.error();
  EXPECT_EQ(wide->size(), 14u);  // 𠮷 is a surrogate pair
  const auto back = to_utf8(*wide);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, text);

  EXPECT_FALSE(to_utf16("\xE3\x81").has_value());                 // cut in a character
  EXPECT_FALSE(to_utf8(std::wstring(1, L'\xD800')).has_value());  // lone surrogate
  EXPECT_EQ(to_utf16("").value(), L"");
}

// The message is the system's own, in the user's language, so only its form
// is fixed here: `prefix`, one line of the system's text, then the number.
testing::AssertionResult has_form(const std::string& text, const std::string& prefix,
                                  const std::string& number) {
  const std::regex form(prefix + "[^\r\n]+ \\(os error " + number + "\\)");
  if (!std::regex_match(text, form) || text.find("Unknown error") != std::string::npos)
    return testing::AssertionFailure() << "\"" << text << "\"";
  return testing::AssertionSuccess();
}

TEST(WindowsError, KeepsTheSystemsTextAndNumber) {
  EXPECT_TRUE(has_form(windows_error_text(ERROR_FILE_NOT_FOUND), "", "2"));
  EXPECT_TRUE(has_form(windows_error("C:\\x", ERROR_ACCESS_DENIED).value(), "C:\\\\x: ", "5"));
  EXPECT_NE(windows_error_text(ERROR_FILE_NOT_FOUND), windows_error_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(windows_error_text(0xDEADu), "Unknown error (os error 57005)");
  EXPECT_TRUE(has_form(hresult_error("Activate", static_cast<long>(0x80070005)).value(),
                       "Activate: ", "0x80070005"));
}

}  // namespace
