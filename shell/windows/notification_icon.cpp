#include "shell/windows/notification_icon.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/login_start.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace voxtari::shell {
namespace {

// The icon's messages to the program's window.
constexpr UINT kIconMessage = WM_APP + 20;
constexpr UINT kIconId = 1;
enum MenuItem : UINT { kToggle = 1, kLoginStart, kQuit, kModel, kFirstService = 100 };

std::wstring state_text(TrayState state) {
  switch (state) {
    case TrayState::recording:
      return L"録音中";
    case TrayState::processing:
      return L"処理中";
    case TrayState::idle:
      break;
  }
  return L"待機中";
}

const char* state_name(TrayState state) {
  switch (state) {
    case TrayState::recording:
      return "recording";
    case TrayState::processing:
      return "processing";
    case TrayState::idle:
      break;
  }
  return "idle";
}

// The colours of the pages' status indicator.
COLORREF state_colour(TrayState state) {
  switch (state) {
    case TrayState::recording:
      return RGB(0xef, 0x44, 0x44);
    case TrayState::processing:
      return RGB(0xf5, 0x9e, 0x0b);
    case TrayState::idle:
      break;
  }
  return RGB(0x6b, 0x72, 0x80);
}

// A filled disc in `colour` on a clear ground, at the notification area's
// icon size, its edge softened by four samples per pixel.
HICON disc_icon(COLORREF colour) {
  const int size = std::max(16, ::GetSystemMetrics(SM_CXSMICON));
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = size;
  header.bV5Height = -size;  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP colour_bitmap = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                             DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (!colour_bitmap) return ::LoadIconW(nullptr, IDI_APPLICATION);
  auto* pixels = static_cast<std::uint32_t*>(bits);
  const double radius = size / 2.0 - 1.0;
  const double centre = size / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int inside = 0;
      for (double dy : {0.25, 0.75})
        for (double dx : {0.25, 0.75}) {
          const double ox = x + dx - centre, oy = y + dy - centre;
          if (ox * ox + oy * oy <= radius * radius) ++inside;
        }
      const std::uint32_t alpha = 255u * inside / 4;
      // Premultiplied, as the shell draws 32-bit icons.
      const std::uint32_t r = GetRValue(colour) * alpha / 255, g = GetGValue(colour) * alpha / 255,
                          b = GetBValue(colour) * alpha / 255;
      pixels[y * size + x] = (alpha << 24) | (r << 16) | (g << 8) | b;
    }
  }
  HBITMAP mask = ::CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour_bitmap;
  info.hbmMask = mask;
  HICON icon = ::CreateIconIndirect(&info);
  ::DeleteObject(colour_bitmap);
  ::DeleteObject(mask);
  return icon ? icon : ::LoadIconW(nullptr, IDI_APPLICATION);
}

template <size_t N>
void copy_text(wchar_t (&into)[N], const std::wstring& text) {
  const size_t count = std::min(text.size(), N - 1);
  std::copy_n(text.begin(), count, into);
  into[count] = L'\0';
}

}  // namespace

std::wstring notification_tip(TrayState state) {
  return L"Voxtari: " + state_text(state);
}

struct NotificationIcon::Inner {
  ProgramWindow& window;
  TrayMenuActions actions;
  std::string program;
  bool report;
  Console& console;
  UINT taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
  HICON icons[3] = {disc_icon(state_colour(TrayState::idle)),
                    disc_icon(state_colour(TrayState::recording)),
                    disc_icon(state_colour(TrayState::processing))};
  TrayState shown = TrayState::idle;
  bool added = false;

  Inner(ProgramWindow& window, TrayMenuActions actions, std::string program, bool report,
        Console& console)
      : window(window),
        actions(std::move(actions)),
        program(std::move(program)),
        report(report),
        console(console) {}

  ~Inner() {
    for (HICON icon : icons) ::DestroyIcon(icon);
  }

  NOTIFYICONDATAW data(UINT flags) const {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof(d);
    d.hWnd = window.handle();
    d.uID = kIconId;
    d.uFlags = flags;
    d.uCallbackMessage = kIconMessage;
    d.hIcon = icons[static_cast<int>(shown)];
    copy_text(d.szTip, notification_tip(shown));
    return d;
  }

  bool add() {
    NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    added = ::Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
    if (report) console.err(added ? "Tray icon: added" : "Tray icon: not added");
    return added;
  }

  void show(TrayState state) {
    if (state == shown) return;
    shown = state;
    NOTIFYICONDATAW d = data(NIF_ICON | NIF_TIP);
    const bool changed = added && ::Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
    if (report)
      console.err(std::string("Tray icon: ") + state_name(state) + (changed ? "" : " (not shown)"));
  }

  void notify(const std::string& text) {
    auto wide = platform::windows::to_utf16(text);
    if (!wide || !added) return;
    NOTIFYICONDATAW d = data(NIF_INFO | NIF_TIP);
    copy_text(d.szInfo, *wide);
    copy_text(d.szInfoTitle, std::wstring(L"Voxtari"));
    copy_text(d.szTip, *wide);
    d.dwInfoFlags = NIIF_WARNING;
    ::Shell_NotifyIconW(NIM_MODIFY, &d);
    if (report) console.err("Tray icon: told " + text);
  }

  void show_menu() {
    HMENU menu = ::CreatePopupMenu();
    if (!menu) return;
    ::AppendMenuW(menu, MF_STRING, kToggle,
                  shown == TrayState::recording ? L"録音停止" : L"録音開始");
    // The services as they are when the menu opens; the choice is found by
    // its place among them.
    std::vector<TrayChoice> services =
        actions.services ? actions.services() : std::vector<TrayChoice>();
    HMENU service_menu = services.empty() ? nullptr : ::CreatePopupMenu();
    if (service_menu) {
      for (size_t i = 0; i < services.size(); ++i) {
        const auto label = platform::windows::to_utf16(services[i].label);
        MENUITEMINFOW item{};
        item.cbSize = sizeof(item);
        item.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
        item.fType = MFT_STRING | MFT_RADIOCHECK;
        item.fState = services[i].chosen ? MFS_CHECKED : MFS_UNCHECKED;
        item.wID = kFirstService + static_cast<UINT>(i);
        std::wstring text = label.value_or(L"?");
        item.dwTypeData = text.data();
        ::InsertMenuItemW(service_menu, static_cast<UINT>(i), TRUE, &item);
      }
      // Below the services, the engine's model as it is now; a download's
      // progress shows at the next opening.
      const auto model = actions.local_model ? actions.local_model() : std::nullopt;
      if (model) {
        const auto label = platform::windows::to_utf16(model->label);
        ::AppendMenuW(service_menu, MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW(service_menu, MF_STRING | (model->downloads ? MF_ENABLED : MF_GRAYED), kModel,
                      label ? label->c_str() : L"?");
      }
      ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(service_menu),
                    L"文字起こしサービス");
    }
    ::AppendMenuW(menu, MF_STRING | (platform::starts_at_login() ? MF_CHECKED : MF_UNCHECKED),
                  kLoginStart, L"ログイン時に起動");
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, kQuit, L"終了");
    POINT at{};
    ::GetCursorPos(&at);
    // Without the foreground the menu would not close when the user
    // clicks elsewhere.
    ::SetForegroundWindow(window.handle());
    const UINT chosen =
        static_cast<UINT>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                           at.x, at.y, 0, window.handle(), nullptr));
    ::PostMessageW(window.handle(), WM_NULL, 0, 0);
    // Destroys the submenu with it.
    ::DestroyMenu(menu);
    if (chosen >= kFirstService && chosen - kFirstService < services.size()) {
      if (actions.choose_service) actions.choose_service(services[chosen - kFirstService].id);
      return;
    }
    choose(chosen);
  }

  void choose(UINT item) {
    switch (item) {
      case kToggle:
        if (actions.toggle_recording) actions.toggle_recording();
        break;
      case kModel:
        if (actions.download_local_model) actions.download_local_model();
        break;
      case kLoginStart:
        if (auto done = platform::set_start_at_login(!platform::starts_at_login(), program); !done)
          notify(done.error());
        break;
      case kQuit:
        if (actions.quit) actions.quit();
        break;
      default:
        break;
    }
  }
};

Result<std::unique_ptr<NotificationIcon>> NotificationIcon::create(ProgramWindow& window,
                                                                   TrayMenuActions actions,
                                                                   std::string program, bool report,
                                                                   Console& console) {
  auto inner =
      std::make_unique<Inner>(window, std::move(actions), std::move(program), report, console);
  if (!inner->add()) return failure("the notification area refused the icon");
  Inner* self = inner.get();
  window.on_message(kIconMessage, [self](WPARAM, LPARAM l) -> std::optional<LRESULT> {
    const UINT mouse = LOWORD(l);
    if (mouse == WM_LBUTTONUP || mouse == WM_RBUTTONUP || mouse == WM_CONTEXTMENU)
      self->show_menu();
    return 0;
  });
  // Explorer started again: its notification area starts empty.
  window.on_message(self->taskbar_created, [self](WPARAM, LPARAM) -> std::optional<LRESULT> {
    self->add();
    return 0;
  });
  return std::unique_ptr<NotificationIcon>(new NotificationIcon(std::move(inner)));
}

NotificationIcon::NotificationIcon(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}

NotificationIcon::~NotificationIcon() {
  inner_->window.on_message(kIconMessage, {});
  inner_->window.on_message(inner_->taskbar_created, {});
  NOTIFYICONDATAW d = inner_->data(0);
  if (inner_->added) ::Shell_NotifyIconW(NIM_DELETE, &d);
}

void NotificationIcon::open_menu() {
  inner_->show_menu();
}

void NotificationIcon::show(TrayState state) {
  inner_->show(state);
}

void NotificationIcon::notify(const std::string& text) {
  inner_->notify(text);
}

}  // namespace voxtari::shell
