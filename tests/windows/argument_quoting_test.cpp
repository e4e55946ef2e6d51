/*
 * Checks how argument lists become Windows command lines, mostly by a round trip: a line is built
 * from known arguments, split again by the system's parser, and the pieces are compared with what
 * went in. The installer and data folder tests instead compare against values asked of the running
 * system, such as its Windows folder, so they hold wherever Windows is installed. The tests share
 * no state and can run in any order.
 */
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/update_installer.h"
#include "platform/user_data_dir.h"
#include "platform/windows/argument_quoting.h"
#include "platform/windows/wide_text.h"

namespace {

using namespace voxtari::platform;
using namespace voxtari::platform::windows;

// How the system's own parser splits a command line.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  wchar_t** parts = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out;
  // A failed parse gives an empty list, which the callers' comparisons then report as a mismatch.
  if (!parts) return out;
  // The strings are copied because all of them live in the one block that LocalFree releases next.
  for (int i = 0; i < count; ++i) out.emplace_back(parts[i]);
  ::LocalFree(parts);
  return out;
}

std::vector<std::string> utf8(const std::vector<std::wstring>& wide) {
  std::vector<std::string> out;
  for (const auto& w : wide) out.push_back(to_utf8(w).value());
  return out;
}

// Inside quotes, n backslashes before a literal quote become 2n+1, and n before the closing quote
// become 2n. So the two in a\\"b turn into five, and the two that end the "trailing" case turn
// into four. Without the doubling, the last backslash would escape the closing quote and the
// argument would run on into the next one. An empty argument needs a bare pair of quotes, or it
// would vanish from the line.
TEST(CommandLine, QuotesOnlyWhatNeedsItAndEscapesBackslashesOnlyBeforeAQuote) {
  const struct {
    std::wstring argument, quoted;
  } cases[] = {
      {L"/passive", L"/passive"},
      {L"AUTOLAUNCHAPP=True", L"AUTOLAUNCHAPP=True"},
      {L"", L"\"\""},
      {L"C:\\Program Files\\Voxtari\\update.msi", L"\"C:\\Program Files\\Voxtari\\update.msi\""},
      {L"C:\\no-blank\\", L"C:\\no-blank\\"},            // nothing to quote, nothing to escape
      {L"C:\\with blank\\", L"\"C:\\with blank\\\\\""},  // the trailing one doubled
      {L"C:\\two\\\\ trailing\\\\", L"\"C:\\two\\\\ trailing\\\\\\\\\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"\"", L"\"\\\"\""},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},  // two backslashes before a quote: 5 then the quote
      {L"a\\b c", L"\"a\\b c\""},            // backslashes elsewhere stay single
      {L"tab\there", L"\"tab\there\""},
      {L"new\nline", L"\"new\nline\""},
      {L"音声入力", L"音声入力"},
      {L"更新 テスト\\", L"\"更新 テスト\\\\\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_argument(c.argument), c.quoted) << to_utf8(c.argument).value();
    // Whatever the form, the system's parser gives the argument back.
    const auto parsed = split(L"program " + quote_argument(c.argument));
    // The placeholder "program" takes slot 0, which the parser reads by simpler rules without
    // backslash escapes, so the argument under test is at index 1. The size must be asserted first
    // because the next line indexes it.
    ASSERT_EQ(parsed.size(), 2u) << to_utf8(c.argument).value();
    EXPECT_EQ(parsed[1], c.argument);
  }
}

TEST(CommandLine, WholeLinesComeBackAsTheArgumentList) {
  // The first entry has blanks and non-ASCII text because it stands in the program's place; the
  // others mix empty, quoted and backslash-ended arguments, so a wrong quote in one would shift
  // those after it.
  const std::vector<std::string> arguments = {"C:\\Program Files (x86)\\更新\\setup.exe",
                                              "/P",
                                              "",
                                              "a b",
                                              "say \"hi\"",
                                              "trail\\",
                                              "C:\\dir with blank\\",
                                              "\\\\server\\share\\",
                                              "日本語 テキスト",
                                              "\"\"",
                                              "end"};
  auto line = command_line(arguments);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(utf8(split(*line)), arguments);

  // Leaves out the program, so the check below puts a placeholder in front to keep the parser's
  // slots aligned.
  auto parameters = parameters_line({arguments.begin() + 1, arguments.end()});
  ASSERT_TRUE(parameters) << parameters.error();
  EXPECT_EQ(utf8(split(L"program " + *parameters)),
            (std::vector<std::string>{"program", "/P", "", "a b", "say \"hi\"", "trail\\",
                                      "C:\\dir with blank\\", "\\\\server\\share\\",
                                      "日本語 テキスト", "\"\"", "end"}));
  // No parameters is a valid empty line, whereas a command line without a program, just below, is
  // refused.
  EXPECT_EQ(parameters_line({}).value(), L"");

  EXPECT_FALSE(command_line({}));
  // The parser ends a quoted program name at the next quote and knows no escape there, so a quote
  // in the program cannot be expressed.
  EXPECT_FALSE(command_line({"C:\\a\"b.exe"}));
  EXPECT_FALSE(parameters_line({"\xE3\x81"}));  // cut in a character
}

TEST(UpdateInstaller, PassiveCommandsUseTheSystemsInstallerAndThePassiveArguments) {
  EXPECT_EQ(update_platform_key(), "windows-x86_64");
  EXPECT_FALSE(update_waits_for_installer());
  EXPECT_TRUE(restart_command().empty());

  wchar_t windows_folder[MAX_PATH];
  const UINT length = ::GetWindowsDirectoryW(windows_folder, MAX_PATH);
  ASSERT_GT(length, 0u);
  // The returned length leaves out the terminating null, so the view covers exactly the path.
  const std::string windows = to_utf8(std::wstring_view(windows_folder, length)).value();

  const std::string package = "C:\\Users\\テスト ユーザー\\AppData\\Local\\Temp\\Voxtari 1.5.4.msi";
  auto msi = passive_install_command(InstallerKind::msi_package, to_utf16(package).value());
  ASSERT_TRUE(msi) << msi.error();
  // The package path stays a single plain element despite its blanks: the command is a list, and
  // quoting belongs to the step that joins it into a line.
  EXPECT_EQ(*msi, (std::vector<std::string>{windows + "\\System32\\msiexec.exe", "/i", package,
                                            "/passive", "/promptrestart", "AUTOLAUNCHAPP=True"}));
  // Matching text alone would not show that the installer exists at that path, so the file is
  // looked up as well.
  EXPECT_NE(::GetFileAttributesW(to_utf16((*msi)[0]).value().c_str()), INVALID_FILE_ATTRIBUTES)
      << (*msi)[0];

  const std::string program = "D:\\更新\\Voxtari_1.5.4_x64-setup.exe";
  auto exe = passive_install_command(InstallerKind::installer_program, to_utf16(program).value());
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(*exe, (std::vector<std::string>{program, "/P", "/R", "/NS"}));

  auto deb = passive_install_command(InstallerKind::debian_package, L"C:\\voxtari.deb");
  ASSERT_FALSE(deb);
  EXPECT_EQ(deb.error(), "invalid updater binary format");
  // The same package kind succeeded above with an absolute path; only the relative one makes this
  // fail.
  EXPECT_FALSE(passive_install_command(InstallerKind::msi_package, L"relative\\update.msi"));
}

TEST(UserDataDir, IsTheAbsoluteLocalApplicationDataFolder) {
  auto dir = user_data_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_TRUE(dir->is_absolute());
  EXPECT_EQ(::GetFileAttributesW(dir->c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  wchar_t expected[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", expected, MAX_PATH);
  // The call returns 0 when the variable is unset and the needed size when the buffer is too
  // small. In both cases the buffer holds nothing to compare, so the check is skipped.
  if (length > 0 && length < MAX_PATH) {
    EXPECT_EQ(dir->native(), std::wstring(expected));
  }
}

}  // namespace
