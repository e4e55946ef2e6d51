#include "platform/windows/win32_clipboard.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform::windows {
namespace {

// Waits between the attempts to open, in milliseconds: the first a mere
// yield, then growing, about 220 ms in all. A reader holds the clipboard for
// a few milliseconds; a program that keeps it longer is taken for stuck.
constexpr std::array<DWORD, 10> kOpenRetryWaits = {0, 1, 2, 5, 10, 20, 20, 40, 40, 80};

// A standard format is named by its number, a registered one by its name,
// which is what stays the same across sessions.
std::string format_name(UINT format) {
  if (format >= 0xC000) {
    wchar_t name[256];
    const int length = GetClipboardFormatNameW(format, name, static_cast<int>(std::size(name)));
    if (length > 0) {
      if (auto utf8 = to_utf8(std::wstring_view(name, static_cast<size_t>(length))))
        return std::move(*utf8);
    }
  }
  std::string number = std::to_string(format);
  number.insert(number.begin(), '#');
  return number;
}

UINT format_number(const std::string& name) {
  if (name.starts_with("#")) return static_cast<UINT>(std::strtoul(name.c_str() + 1, nullptr, 10));
  auto wide = to_utf16(name);
  return wide ? RegisterClipboardFormatW(wide->c_str()) : 0;
}

// Handles the system renders from a format that is kept.
bool made_from_another(UINT format) {
  return format == CF_BITMAP || format == CF_PALETTE || format == CF_METAFILEPICT ||
         format == CF_DSPBITMAP;
}

// Handles of a kind that cannot be copied as bytes.
bool uncopiable(UINT format) {
  return format == CF_OWNERDISPLAY || format == CF_DSPMETAFILEPICT || format == CF_DSPENHMETAFILE ||
         (format >= CF_PRIVATEFIRST && format <= CF_PRIVATELAST) ||
         (format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST);
}

std::optional<std::string> enhanced_metafile_bits(HANDLE data) {
  auto metafile = static_cast<HENHMETAFILE>(data);
  const UINT size = GetEnhMetaFileBits(metafile, 0, nullptr);
  if (size == 0) return std::nullopt;
  std::string bits(size, '\0');
  if (GetEnhMetaFileBits(metafile, size, reinterpret_cast<BYTE*>(bits.data())) != size)
    return std::nullopt;
  return bits;
}

std::optional<std::string> global_bytes(HANDLE data) {
  const SIZE_T size = GlobalSize(data);
  const void* memory = GlobalLock(data);
  if (memory == nullptr) return std::nullopt;
  std::string bytes(static_cast<const char*>(memory), size);
  GlobalUnlock(data);
  return bytes;
}

Result<HGLOBAL> global_block(const std::string& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
  if (block == nullptr)
    return windows_error("cannot allocate the clipboard's data", GetLastError());
  void* memory = GlobalLock(block);
  if (memory == nullptr) {
    const DWORD code = GetLastError();
    GlobalFree(block);
    return windows_error("cannot allocate the clipboard's data", code);
  }
  std::memcpy(memory, bytes.data(), bytes.size());
  GlobalUnlock(block);
  return block;
}

}  // namespace

OpenedClipboard::~OpenedClipboard() {
  if (!open_) return;
  // Closing while impersonating the anonymous token lets programs of a lower
  // integrity level (app containers, sandboxed processes) read what was put
  // on the clipboard; the impersonation ends with the close.
  const bool impersonating = ImpersonateAnonymousToken(GetCurrentThread()) != 0;
  CloseClipboard();
  if (impersonating) RevertToSelf();
}

Result<OpenedClipboard> open_clipboard(HWND owner) {
  for (size_t attempt = 0;; ++attempt) {
    if (OpenClipboard(owner)) return OpenedClipboard();
    const DWORD code = GetLastError();
    if (attempt == kOpenRetryWaits.size()) return windows_error("cannot open the clipboard", code);
    Sleep(kOpenRetryWaits[attempt]);
  }
}

std::optional<std::string> read_open_clipboard_text(const OpenedClipboard&) {
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return std::nullopt;
  const SIZE_T bytes = GlobalSize(data);
  const auto* units = static_cast<const wchar_t*>(GlobalLock(data));
  if (units == nullptr) return std::nullopt;
  std::wstring_view text(units, bytes / sizeof(wchar_t));
  text = text.substr(0, text.find(L'\0'));
  auto utf8 = to_utf8(text);
  GlobalUnlock(data);
  if (!utf8) return std::nullopt;
  return std::move(*utf8);
}

Result<HGLOBAL> unicode_text_block(const std::wstring& text) {
  const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (block == nullptr)
    return windows_error("cannot allocate the clipboard's text", GetLastError());
  void* memory = GlobalLock(block);
  if (memory == nullptr) {
    const DWORD code = GetLastError();
    GlobalFree(block);
    return windows_error("cannot allocate the clipboard's text", code);
  }
  std::memcpy(memory, text.c_str(), bytes);
  GlobalUnlock(block);
  return block;
}

Result<void> set_open_clipboard_text(const OpenedClipboard&, const std::string& text) {
  auto wide = to_utf16(text);
  if (!wide) return failure("cannot put the text on the clipboard: " + wide.error());
  VOXTARI_TRY(block, unicode_text_block(*wide));
  EmptyClipboard();
  if (SetClipboardData(CF_UNICODETEXT, *block) == nullptr) {
    const DWORD code = GetLastError();
    GlobalFree(*block);
    return windows_error("cannot put the text on the clipboard", code);
  }
  return {};
}

SavedClipboard read_open_clipboard_whole(const OpenedClipboard&, size_t total_bytes) {
  SavedClipboard saved;
  size_t room = total_bytes;
  for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
    if (made_from_another(format)) continue;
    std::string name = format_name(format);
    if (uncopiable(format)) {
      saved.left_out.push_back(name + " (cannot be copied)");
      continue;
    }
    HANDLE data = GetClipboardData(format);
    if (data == nullptr) {
      saved.left_out.push_back(name + " (not delivered)");
      continue;
    }
    auto bytes = format == CF_ENHMETAFILE ? enhanced_metafile_bits(data) : global_bytes(data);
    if (!bytes) {
      saved.left_out.push_back(name + " (cannot be copied)");
      continue;
    }
    if (bytes->size() > room) {
      saved.left_out.push_back(name + " (too large)");
      continue;
    }
    room -= bytes->size();
    saved.formats.push_back({std::move(name), "", 8, std::move(*bytes)});
  }
  return saved;
}

Result<void> set_open_clipboard_formats(const OpenedClipboard&,
                                        const std::vector<ClipboardFormat>& formats) {
  EmptyClipboard();
  std::string missing;
  for (const auto& f : formats) {
    const UINT format = format_number(f.target);
    if (format == 0) continue;
    if (format == CF_ENHMETAFILE) {
      HENHMETAFILE metafile = SetEnhMetaFileBits(static_cast<UINT>(f.data.size()),
                                                 reinterpret_cast<const BYTE*>(f.data.data()));
      if (metafile != nullptr && SetClipboardData(format, metafile) != nullptr) continue;
      if (metafile != nullptr) DeleteEnhMetaFile(metafile);
    } else if (auto block = global_block(f.data)) {
      if (SetClipboardData(format, *block) != nullptr) continue;
      GlobalFree(*block);
    }
    missing += (missing.empty() ? "" : ", ") + f.target;
  }
  if (!missing.empty()) return failure("cannot put back on the clipboard: " + missing);
  return {};
}

}  // namespace voxtari::platform::windows
