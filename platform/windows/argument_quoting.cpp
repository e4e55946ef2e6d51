#include "platform/windows/argument_quoting.h"

#include "platform/windows/wide_text.h"

namespace voxtari::platform::windows {

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one is
    // doubled, and one more escapes the quote itself.
    if (c == L'"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote follows: the trailing ones are doubled so that it
  // stays a closing quote.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

namespace {

Result<void> append_parameters(std::wstring& line, const std::vector<std::string>& arguments,
                               std::size_t from) {
  for (std::size_t i = from; i < arguments.size(); ++i) {
    VOXTARI_TRY(wide, to_utf16(arguments[i]));
    if (!line.empty()) line.push_back(L' ');
    line += quote_argument(*wide);
  }
  return {};
}

}  // namespace

Result<std::wstring> parameters_line(const std::vector<std::string>& arguments) {
  std::wstring line;
  VOXTARI_RETURN_IF_FAILED(append_parameters(line, arguments, 0));
  return line;
}

Result<std::wstring> command_line(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return failure("no program to start");
  if (arguments[0].find('"') != std::string::npos)
    return failure("a program name cannot hold a quote: " + arguments[0]);
  VOXTARI_TRY(program, to_utf16(arguments[0]));
  std::wstring line = L"\"" + *program + L"\"";
  VOXTARI_RETURN_IF_FAILED(append_parameters(line, arguments, 1));
  return line;
}

}  // namespace voxtari::platform::windows
