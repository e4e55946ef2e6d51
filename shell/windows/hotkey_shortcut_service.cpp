#include "shell/windows/hotkey_shortcut_service.h"

#include <windows.h>
// After windows.h, which it needs.
#include <wtsapi32.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/windows/windows_error.h"
#include "shell/accelerator.h"

namespace voxtari::shell {
namespace {

constexpr const char* kRefusedText = "Unable to register accelerator with `RegisterHotKey`.";
constexpr const char* kNoKeyText = "Unable to register accelerator (unknown VKCode for this char).";
constexpr const wchar_t* kWindowClass = L"VoxtariHotKeyWindow";
// Ids an application may use for its hot keys.
constexpr int kFirstId = 1;
constexpr int kLastId = 0xBFFF;
// How often a held key is checked for its release.
constexpr UINT_PTR kReleaseTimer = 1;
constexpr UINT kReleaseCheckMilliseconds = 30;
// How often a hot key another program took is asked for again.
constexpr UINT_PTR kRetryTimer = 2;
constexpr UINT kRetryMilliseconds = 30000;
constexpr const char* kTakenText = "another program holds the combination";

// The punctuation keys by the character they type unshifted, looked up in
// the keyboard layout of this thread: on a Japanese layout the key that types
// ";" is not where it is on a US one. A character that needs Shift still
// names its key, like the X11 service does.
std::optional<UINT> key_typing(wchar_t character) {
  const SHORT scan = ::VkKeyScanW(character);
  if (scan == -1) return std::nullopt;
  return static_cast<UINT>(LOBYTE(scan));
}

std::optional<UINT> virtual_key_for(Key key) {
  if (is_letter(key)) return static_cast<UINT>('A' + letter_index(key));
  if (is_digit(key)) return static_cast<UINT>('0' + digit_index(key));
  // Windows has virtual-key codes for F1 to F24 only.
  if (is_function_key(key))
    return function_index(key) < 24 ? std::optional<UINT>(VK_F1 + function_index(key))
                                    : std::nullopt;
  switch (key) {
    case Key::Backquote:
      return key_typing(L'`');
    case Key::Minus:
      return key_typing(L'-');
    case Key::Equal:
      return key_typing(L'=');
    case Key::BracketLeft:
      return key_typing(L'[');
    case Key::BracketRight:
      return key_typing(L']');
    case Key::Backslash:
      return key_typing(L'\\');
    case Key::Semicolon:
      return key_typing(L';');
    case Key::Quote:
      return key_typing(L'\'');
    case Key::Comma:
      return key_typing(L',');
    case Key::Period:
      return key_typing(L'.');
    case Key::Slash:
      return key_typing(L'/');
    case Key::Space:
      return VK_SPACE;
    case Key::Tab:
      return VK_TAB;
    case Key::Enter:
      return VK_RETURN;
    case Key::Escape:
      return VK_ESCAPE;
    case Key::Backspace:
      return VK_BACK;
    case Key::Delete:
      return VK_DELETE;
    case Key::Insert:
      return VK_INSERT;
    case Key::Home:
      return VK_HOME;
    case Key::End:
      return VK_END;
    case Key::PageUp:
      return VK_PRIOR;
    case Key::PageDown:
      return VK_NEXT;
    case Key::ArrowUp:
      return VK_UP;
    case Key::ArrowDown:
      return VK_DOWN;
    case Key::ArrowLeft:
      return VK_LEFT;
    case Key::ArrowRight:
      return VK_RIGHT;
    case Key::CapsLock:
      return VK_CAPITAL;
    case Key::NumLock:
      return VK_NUMLOCK;
    case Key::ScrollLock:
      return VK_SCROLL;
    case Key::PrintScreen:
      return VK_SNAPSHOT;
    case Key::Pause:
      return VK_PAUSE;
    case Key::ContextMenu:
      return VK_APPS;
    case Key::Help:
      return VK_HELP;
    case Key::Convert:
      return VK_CONVERT;
    case Key::MediaPlayPause:
      return VK_MEDIA_PLAY_PAUSE;
    case Key::LaunchMail:
      return VK_LAUNCH_MAIL;
    // The Fn key never reaches the system: the keyboard handles it itself.
    case Key::Fn:
    case Key::FnLock:
    default:
      return std::nullopt;
  }
}

struct Registration {
  std::string accelerator;
  UINT modifiers;  // MOD_* without MOD_NOREPEAT
  UINT virtual_key;
  int id;
  ShortcutService::Handler on_press;
  // Pressed and not yet seen up again.
  bool held = false;
  // The system no longer holds it for us (found at a recheck).
  bool lost = false;
};

}  // namespace

struct HotkeyShortcutService::State {
  HWND window = nullptr;
  std::vector<Registration> registrations;
  int next_id = kFirstId;
  Handler on_release;
  HealthHandler on_health;
  HPOWERNOTIFY resume_notice = nullptr;
  bool session_notice = false;

  ~State() {
    for (const Registration& r : registrations) ::UnregisterHotKey(window, r.id);
    if (resume_notice) ::UnregisterSuspendResumeNotification(resume_notice);
    if (window) {
      if (session_notice) ::WTSUnRegisterSessionNotification(window);
      ::KillTimer(window, kReleaseTimer);
      ::KillTimer(window, kRetryTimer);
      ::DestroyWindow(window);
    }
  }

  // Registrations have been seen to vanish across a lock or a sleep: each
  // is made again, and one that another program took in between is asked
  // for again later. Runs on the main thread.
  void recheck() noexcept {
    bool any_lost = false;
    std::vector<std::pair<std::string, ShortcutHealth>> changes;
    for (Registration& r : registrations) {
      ::UnregisterHotKey(window, r.id);
      const bool held = ::RegisterHotKey(window, r.id, r.modifiers | MOD_NOREPEAT, r.virtual_key);
      if (held && r.lost) changes.emplace_back(r.accelerator, ShortcutHealth::restored);
      if (!held && !r.lost) {
        changes.emplace_back(r.accelerator, ShortcutHealth::lost);
        changes.emplace_back(r.accelerator, ShortcutHealth::unrestorable);
      }
      r.lost = !held;
      any_lost = any_lost || r.lost;
    }
    if (any_lost)
      ::SetTimer(window, kRetryTimer, kRetryMilliseconds, nullptr);
    else
      ::KillTimer(window, kRetryTimer);
    if (!on_health) return;
    const HealthHandler handler = on_health;
    for (const auto& [accelerator, health] : changes)
      handler(accelerator, health, health == ShortcutHealth::restored ? "" : kTakenText);
  }

  // Ids go round rather than being reused at once, so that a press of an
  // unregistered key still waiting in the queue reaches no newer handler.
  std::optional<int> take_id() {
    for (int tries = kFirstId; tries <= kLastId; ++tries) {
      const int id = next_id;
      next_id = next_id == kLastId ? kFirstId : next_id + 1;
      if (std::none_of(registrations.begin(), registrations.end(),
                       [id](const Registration& r) { return r.id == id; }))
        return id;
    }
    return std::nullopt;
  }

  // Runs on the main thread, from its message loop. MOD_NOREPEAT should
  // keep a held combination from coming again, but not every system honours
  // it (wine sends every auto-repeat), so a press of a key that has not been
  // seen up since is dropped here as well. Copies of the handler and text
  // run, since the handler may unregister its own hot key. A handler that
  // throws ends the program: the exception must not unwind through the
  // system's dispatch.
  void pressed(int id) noexcept {
    const auto found = std::find_if(registrations.begin(), registrations.end(),
                                    [id](const Registration& r) { return r.id == id; });
    if (found == registrations.end() || found->held) return;
    found->held = true;
    ::SetTimer(window, kReleaseTimer, kReleaseCheckMilliseconds, nullptr);
    if (!found->on_press) return;
    const Handler handler = found->on_press;
    const std::string accelerator = found->accelerator;
    handler(accelerator);
  }

  // Runs on the main thread, from its message loop. A hot key tells its
  // press only; its key going up is seen by looking. Only the key counts:
  // the modifiers may go first.
  void check_releases() noexcept {
    std::vector<std::string> released;
    bool still_held = false;
    for (Registration& r : registrations) {
      if (!r.held) continue;
      if (::GetAsyncKeyState(static_cast<int>(r.virtual_key)) & 0x8000) {
        still_held = true;
      } else {
        r.held = false;
        released.push_back(r.accelerator);
      }
    }
    if (!still_held) ::KillTimer(window, kReleaseTimer);
    if (!on_release) return;
    const Handler handler = on_release;
    for (const std::string& accelerator : released) handler(accelerator);
  }

  // Thread safety: the window's thread (the main one), from DispatchMessage.
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    const bool unlocked = message == WM_WTSSESSION_CHANGE && wparam == WTS_SESSION_UNLOCK;
    const bool resumed = message == WM_POWERBROADCAST &&
                         (wparam == PBT_APMRESUMEAUTOMATIC || wparam == PBT_APMRESUMESUSPEND);
    if (unlocked || resumed || (message == WM_TIMER && wparam == kRetryTimer)) {
      if (auto* state = reinterpret_cast<State*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
        state->recheck();
      return message == WM_POWERBROADCAST ? TRUE : 0;
    }
    if (message == WM_HOTKEY || (message == WM_TIMER && wparam == kReleaseTimer)) {
      if (auto* state = reinterpret_cast<State*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
        if (message == WM_HOTKEY)
          state->pressed(static_cast<int>(wparam));
        else
          state->check_releases();
      }
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
};

Result<std::unique_ptr<HotkeyShortcutService>> HotkeyShortcutService::open() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &State::window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClass;
  // A second service in the same process finds the class registered.
  if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return platform::windows::windows_error("cannot register the hot-key window class",
                                            ::GetLastError());

  auto state = std::make_unique<State>();
  // Message-only: never shown, never enumerated, but it gets WM_HOTKEY.
  state->window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    instance, nullptr);
  if (!state->window)
    return platform::windows::windows_error("cannot create the hot-key window", ::GetLastError());
  ::SetWindowLongPtrW(state->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
  // Without them the hot keys are only checked again when asked; nothing
  // else depends on them.
  state->session_notice = ::WTSRegisterSessionNotification(state->window, NOTIFY_FOR_THIS_SESSION);
  state->resume_notice =
      ::RegisterSuspendResumeNotification(state->window, DEVICE_NOTIFY_WINDOW_HANDLE);
  return std::unique_ptr<HotkeyShortcutService>(new HotkeyShortcutService(std::move(state)));
}

HotkeyShortcutService::HotkeyShortcutService(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

HotkeyShortcutService::~HotkeyShortcutService() = default;

Result<void> HotkeyShortcutService::register_shortcut(const std::string& accelerator,
                                                      Handler on_press) {
  State& s = *state_;
  const auto parsed = parse_accelerator(accelerator);
  if (!parsed) return failure(parsed.error());

  const auto virtual_key = virtual_key_for(parsed->key);
  if (!virtual_key) return failure(kNoKeyText);
  const UINT modifiers = (parsed->control ? MOD_CONTROL : 0u) | (parsed->alt ? MOD_ALT : 0u) |
                         (parsed->shift ? MOD_SHIFT : 0u) | (parsed->super ? MOD_WIN : 0u);

  for (const Registration& r : s.registrations)
    if (r.accelerator == accelerator || (r.virtual_key == *virtual_key && r.modifiers == modifiers))
      return failure("hotkey already registered: " + accelerator);

  const auto id = s.take_id();
  if (!id) return failure(kRefusedText);
  if (!::RegisterHotKey(s.window, *id, modifiers | MOD_NOREPEAT, *virtual_key))
    return failure(kRefusedText);
  s.registrations.push_back({accelerator, modifiers, *virtual_key, *id, std::move(on_press)});
  return {};
}

Result<void> HotkeyShortcutService::unregister_shortcut(const std::string& accelerator) {
  State& s = *state_;
  const auto found =
      std::find_if(s.registrations.begin(), s.registrations.end(),
                   [&](const Registration& r) { return r.accelerator == accelerator; });
  if (found == s.registrations.end()) return {};
  ::UnregisterHotKey(s.window, found->id);
  s.registrations.erase(found);
  return {};
}

void HotkeyShortcutService::set_release_handler(Handler on_release) {
  state_->on_release = std::move(on_release);
}

void HotkeyShortcutService::set_health_handler(HealthHandler on_change) {
  state_->on_health = std::move(on_change);
}

void HotkeyShortcutService::recheck_registrations() {
  state_->recheck();
}

void HotkeyShortcutService::drop_system_registrations_for_test() {
  for (const auto& r : state_->registrations) ::UnregisterHotKey(state_->window, r.id);
}

}  // namespace voxtari::shell
