// The system's own texts for a full disk, as the Win32 helpers word them, are
// the ones the tray turns into its Japanese notice; others are not.
#include <gtest/gtest.h>
#include <windows.h>

#include "app/write_failures.h"
#include "platform/windows/windows_error.h"

namespace {

using voxtari::app::is_disk_full;
using voxtari::platform::windows::windows_error_text;

TEST(DiskFullText, TheSystemsFullDiskCodesAndNoOthers) {
  for (const DWORD code : {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL})
    EXPECT_TRUE(is_disk_full("C:\\Users\\u\\voxtari.wav: " + windows_error_text(code))) << code;
  for (const DWORD code : {ERROR_ACCESS_DENIED, ERROR_INSUFFICIENT_BUFFER, ERROR_WRITE_FAULT})
    EXPECT_FALSE(is_disk_full(windows_error_text(code))) << code;
}

}  // namespace
