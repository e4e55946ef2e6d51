/*
 * Starts the separate tamper probe on a file, waits for it to end and turns its exit status into
 * readable attempt names, so a test can compare the result with an empty list.
 */
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

// Runs voxtari_windows_tamper_probe (beside the test program) on `file` and
// gives back what it managed to do to it: nothing, for a held installer.
inline std::vector<std::string> tampering_that_worked(const std::filesystem::path& file) {
  wchar_t own[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  const std::filesystem::path probe = std::filesystem::path(std::wstring(own, length))
                                          .replace_filename(L"voxtari_windows_tamper_probe.exe");
  // CreateProcessW may write into its command line, hence a mutable string; the quotes keep a path
  // with spaces one argument.
  std::wstring line = L"\"" + probe.native() + L"\" \"" + file.native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(probe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    return {"(the probe did not start)"};
  ::WaitForSingleObject(process.hProcess, 60'000);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // All five attempts together give 31; 64 is the probe's usage error, and 259 (STILL_ACTIVE)
  // means it still ran after the minute.
  if (status >= 64) return {"(the probe failed: " + std::to_string(status) + ")"};
  std::vector<std::string> worked;
  // In the order of the probe's bits: status 5 gives "overwrite" and "rename".
  const char* names[] = {"overwrite", "delete", "rename", "replace", "move the folder"};
  for (int bit = 0; bit < 5; ++bit)
    if (status & (1u << bit)) worked.push_back(names[bit]);
  return worked;
}
