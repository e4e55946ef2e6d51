#include "platform/windows/paste_keystrokes.h"

#include <windows.h>

#include <thread>
#include <vector>

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform::windows {
namespace {

// Documented as unassigned: its press and release reach no application but
// make a following Alt or Windows key release count as part of a
// combination.
constexpr WORD kUnassignedKey = 0xE8;

// The modifiers that change what a key combination means.
constexpr WORD kModifiers[] = {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN};

bool is_down(WORD key) {
  return (GetAsyncKeyState(key) & 0x8000) != 0;
}

HKL foreground_layout() {
  HWND window = GetForegroundWindow();
  return GetKeyboardLayout(window ? GetWindowThreadProcessId(window, nullptr) : 0);
}

INPUT key_event(WORD key, bool down, HKL layout) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  // Applications that look at the scan code (games, remote desktops, some
  // terminals) see the key's own; an E0-prefixed one is an extended key.
  const UINT scan = MapVirtualKeyExW(key, MAPVK_VK_TO_VSC_EX, layout);
  input.ki.wScan = static_cast<WORD>(scan & 0xFF);
  if ((scan & 0xFF00) == 0xE000 || key == VK_INSERT) input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  if (!down) input.ki.dwFlags |= KEYEVENTF_KEYUP;
  return input;
}

// The virtual key of "v" in `layout`. Layouts without a Latin "v" (Cyrillic,
// Greek) still paste with the key that carries V.
WORD v_key(HKL layout) {
  const SHORT key = VkKeyScanExW(L'v', layout);
  if (key == -1) return 'V';
  return static_cast<WORD>(key & 0xFF);
}

}  // namespace

std::optional<std::string> foreground_window_class() {
  HWND window = GetForegroundWindow();
  if (window == nullptr) return std::nullopt;
  wchar_t name[256];
  const int length = GetClassNameW(window, name, static_cast<int>(std::size(name)));
  if (length <= 0) return std::nullopt;
  auto utf8 = to_utf8(std::wstring_view(name, static_cast<size_t>(length)));
  if (!utf8) return std::nullopt;
  return std::move(*utf8);
}

Result<void> send_paste_keys(PasteKeys keys,
                             std::chrono::steady_clock::time_point keys_released_by) {
  const auto any_modifier_down = [] {
    for (const WORD key : kModifiers)
      if (is_down(key)) return true;
    return false;
  };
  while (any_modifier_down() && std::chrono::steady_clock::now() < keys_released_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const HKL layout = foreground_layout();
  std::vector<WORD> modifiers;
  if (keys != PasteKeys::shift_insert) modifiers.push_back(VK_CONTROL);
  if (keys != PasteKeys::control_v) modifiers.push_back(VK_SHIFT);
  const WORD key = keys == PasteKeys::shift_insert ? VK_INSERT : v_key(layout);

  std::vector<INPUT> events;
  bool masked = false;
  for (const WORD held : kModifiers) {
    if (!is_down(held) || held == VK_CONTROL || (held == VK_SHIFT && keys != PasteKeys::control_v))
      continue;
    if ((held == VK_MENU || held == VK_LWIN || held == VK_RWIN) && !masked) {
      events.push_back(key_event(kUnassignedKey, true, layout));
      events.push_back(key_event(kUnassignedKey, false, layout));
      masked = true;
    }
    events.push_back(key_event(held, false, layout));
  }
  const size_t first_press = events.size();
  for (const WORD modifier : modifiers) events.push_back(key_event(modifier, true, layout));
  events.push_back(key_event(key, true, layout));
  events.push_back(key_event(key, false, layout));
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
    events.push_back(key_event(*it, false, layout));

  const UINT sent = SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
  if (sent == events.size()) return {};
  const DWORD code = GetLastError();
  // Release whatever of ours went down and not up again.
  std::vector<INPUT> releases;
  for (size_t i = sent; i-- > first_press;) {
    if (events[i].ki.dwFlags & KEYEVENTF_KEYUP) continue;
    bool released = false;
    for (size_t j = i + 1; j < sent; ++j)
      released = released ||
                 (events[j].ki.wVk == events[i].ki.wVk && (events[j].ki.dwFlags & KEYEVENTF_KEYUP));
    if (!released) {
      INPUT up = events[i];
      up.ki.dwFlags |= KEYEVENTF_KEYUP;
      releases.push_back(up);
    }
  }
  if (!releases.empty())
    SendInput(static_cast<UINT>(releases.size()), releases.data(), sizeof(INPUT));
  return windows_error(std::string("cannot send ") + paste_keys_name(keys), code);
}

}  // namespace voxtari::platform::windows
