/*
 * Draws a small topmost pill for the dictation state in a layered window, and lets the user click
 * or drag it. create() makes the window, still hidden, and sets the scale; show() then hides it in
 * the idle phase, or places, paints and raises it. paint() combines a software-made outline with
 * GDI shapes in an off-screen bitmap and hands that to the system with per-pixel alpha. Messages
 * reach handle() through procedure(), which finds the object in the window's user data. Painting,
 * dragging and re-placing share position_, the top-left corner in scaled screen pixels.
 */
#include "shell/windows/native_pill.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace voxtari::shell {
namespace {

constexpr wchar_t kClassName[] = L"VoxtariPill";
// The title names it to window lists and tests; no title bar shows it.
constexpr wchar_t kTitle[] = L"Voxtari Overlay";

// Drops the alpha, which GDI has no use for. A COLORREF keeps red in its lowest byte, while the
// bitmap's pixels keep blue there, so this value must not be written into the pixels directly.
COLORREF colour_ref(const Rgba& colour) {
  return RGB(colour.r, colour.g, colour.b);
}

// The share of a pixel's area inside a rounded rectangle, from 4 x 4
// samples: enough for an outline a few pixels round.
double coverage(int px, int py, double left, double top, double right, double bottom,
                double radius) {
  // Samples sit at 1/8, 3/8, 5/8 and 7/8 of the pixel. Each is compared with the nearest point of
  // the rectangle shrunk by the radius: with left and top 0 and radius 10, sample (3, 4) is
  // measured from (10, 10), and 49 + 36 = 85 is within 100, so it counts; (1, 1) gives 162 and
  // does not. The radius must not exceed half the shorter side, or std::clamp gets crossed limits.
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const double x = px + (sx + 0.5) / 4;
      const double y = py + (sy + 0.5) / 4;
      if (x < left || x > right || y < top || y > bottom) continue;
      const double cx = std::clamp(x, left + radius, right - radius);
      const double cy = std::clamp(y, top + radius, bottom - radius);
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) ++inside;
    }
  }
  return inside / 16.0;
}

// Moves from `under` towards `over` by `share`, which must lie in 0 to 1 for the result to fit a
// byte: 100 and 200 with 0.6 give 160. The difference is taken as int, so it may be negative.
uint8_t mix(uint8_t under, uint8_t over, double share) {
  return static_cast<uint8_t>(std::lround(under + (over - under) * share));
}

// GDI calls this for a face that matches; being called at all is the answer, and returning 0 ends
// the enumeration.
int CALLBACK note_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

// The first Japanese user-interface face the system has (the style sheet
// asks for the system's own; without one, GDI's fallback shows no kana).
const wchar_t* text_face(HDC canvas) {
  // The search runs once per process, with the first caller's canvas; later calls reuse the
  // result. The faces are string literals, so the pointer stays valid.
  static const wchar_t* chosen = [canvas] {
    for (const wchar_t* face :
         {L"Yu Gothic UI", L"Meiryo UI", L"MS UI Gothic", L"Noto Sans CJK JP", L"Segoe UI"}) {
      LOGFONTW wanted{};
      wanted.lfCharSet = DEFAULT_CHARSET;
      // The struct starts zeroed and at most LF_FACESIZE - 1 characters are copied, so the name
      // stays terminated.
      wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
      bool found = false;
      ::EnumFontFamiliesExW(canvas, &wanted, &note_found, reinterpret_cast<LPARAM>(&found), 0);
      if (found) return face;
    }
    return L"Segoe UI";
  }();
  return chosen;
}

// Owns one GDI object and deletes it at the end of the scope. GDI does not delete a pen, brush,
// font or bitmap that is still selected into a canvas, so the previous object must be selected
// back before the owner goes out of scope.
class GdiObject {
 public:
  explicit GdiObject(HGDIOBJ object) : object_(object) {}
  ~GdiObject() {
    if (object_ != nullptr) ::DeleteObject(object_);
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  HGDIOBJ get() const { return object_; }

 private:
  HGDIOBJ object_;
};

}  // namespace

NativePill::NativePill(std::function<void()> on_click) : on_click_(std::move(on_click)) {}

NativePill::~NativePill() {
  // The user data is cleared first, so that the messages DestroyWindow sends go to the default
  // procedure and not to an object being destroyed.
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

Result<std::unique_ptr<NativePill>> NativePill::create(std::function<void()> on_click) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &NativePill::procedure;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_HAND);
  window_class.lpszClassName = kClassName;
  // A further pill in the same process finds the class already registered and uses it.
  if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return platform::windows::windows_error("cannot register the pill's window class",
                                            ::GetLastError());

  std::unique_ptr<NativePill> pill(new NativePill(std::move(on_click)));
  // The styles keep the pill from taking the focus when clicked, hold it above ordinary windows,
  // leave it out of the taskbar and allow per-pixel alpha. The size here is the unscaled one;
  // paint() sets the scaled size.
  HWND window = ::CreateWindowExW(
      WS_EX_NOACTIVATE | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED, kClassName, kTitle,
      WS_POPUP, 0, 0, kPillWidth, kPillHeight, nullptr, nullptr, instance, pill.get());
  if (window == nullptr)
    return platform::windows::windows_error("cannot make the pill's window", ::GetLastError());
  // Until this is set, procedure() passes messages to the default handling, so handle() does not
  // run during creation.
  pill->window_ = window;
  // The pill keeps its logical size on a screen of more dots per inch.
  const HDC screen = ::GetDC(nullptr);
  // 96 dots per inch is scale 1, so 144 gives 1.5; the scale never goes below 1.
  pill->scale_ = std::max(1.0, ::GetDeviceCaps(screen, LOGPIXELSY) / 96.0);
  ::ReleaseDC(nullptr, screen);
  return pill;
}

int NativePill::scaled(int logical) const {
  // Rounds to the nearest pixel, halves away from zero: 13 at scale 1.5 is 19.5 and becomes 20.
  return static_cast<int>(std::lround(logical * scale_));
}

LRESULT CALLBACK NativePill::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The creation parameter is the pointer create() passed in. It is stored at this early message
  // so that later ones can find the pill.
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* pill = reinterpret_cast<NativePill*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (pill == nullptr || pill->window_ == nullptr)
    return ::DefWindowProcW(window, message, wparam, lparam);
  return pill->handle(message, wparam, lparam);
}

RECT NativePill::work_area_of(const RECT& around) const {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (::GetMonitorInfoW(::MonitorFromRect(&around, MONITOR_DEFAULTTONEAREST), &monitor))
    return monitor.rcWork;
  // Used when the monitor cannot be queried: the primary screen's full size, which the next call
  // replaces with its work area if it succeeds.
  RECT area{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

// Home on the primary monitor until the user moves the pill; after that,
// where it was left, moved back onto the nearest work area if that has
// shrunk or gone.
void NativePill::place_on_screen() {
  const int width = scaled(kPillWidth);
  const int height = scaled(kPillHeight);
  if (!moved_by_user_) {
    // The primary monitor has its top-left corner at (0, 0), so a one-pixel rectangle there
    // selects it.
    RECT primary{0, 0, 1, 1};
    const RECT area = work_area_of(primary);
    // A PillRect takes a width and height where a RECT has right and bottom: a work area from 60
    // to 1920 across is passed as x 60, width 1860.
    const PillRect home = pill_home(
        {area.left, area.top, area.right - area.left, area.bottom - area.top}, width, height);
    position_ = {home.x, home.y};
  } else {
    const RECT now{position_.x, position_.y, position_.x + width, position_.y + height};
    const RECT area = work_area_of(now);
    const PillRect kept =
        keep_inside({position_.x, position_.y, width, height},
                    {area.left, area.top, area.right - area.left, area.bottom - area.top});
    position_ = {kept.x, kept.y};
  }
  placed_ = true;
}

void NativePill::show(const dictation::DictationState& state) {
  // Kept because paint() reads the state from here.
  state_ = state;
  if (state.phase == dictation::Phase::idle) {
    ::ShowWindow(window_, SW_HIDE);
    return;
  }
  // Later shows keep the position; after this, only a drag or a display change moves the pill.
  if (!placed_) place_on_screen();
  // Painted before it is shown, so that the window does not appear with an earlier state. The call
  // below also puts it back in front of other topmost windows without activating it.
  paint();
  ::SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void NativePill::paint() {
  const PillLook look = pill_look(state_);
  const int width = scaled(kPillWidth);
  const int height = scaled(kPillHeight);

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HDC screen = ::GetDC(nullptr);
  const HDC canvas = ::CreateCompatibleDC(screen);
  const GdiObject bitmap(::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  // Without a bitmap or canvas the paint is skipped, after releasing what was obtained; the window
  // keeps its last image.
  if (bitmap.get() == nullptr || canvas == nullptr) {
    if (canvas != nullptr) ::DeleteDC(canvas);
    ::ReleaseDC(nullptr, screen);
    return;
  }
  const HGDIOBJ old_bitmap = ::SelectObject(canvas, bitmap.get());
  // This memory is the bitmap GDI draws into, so GDI's queued drawing must be flushed before the
  // pixels are read back below. At 32 bits a pixel the rows have no padding, and y * width + x
  // finds a pixel.
  auto* pixels = static_cast<uint32_t*>(bits);

  // The outline in software (GDI draws no alpha), made once: the border,
  // 60 % over the background as the style sheet paints it, around the
  // opaque body. The level redraws the pill many times a second.
  const size_t count = static_cast<size_t>(width) * height;
  // The cache is checked by pixel count alone: the background, border and radius are taken from
  // the look of the paint that fills it.
  if (outline_.size() != count) {
    outline_.assign(count, 0);
    const double radius = look.corner_radius * scale_;
    const double border = kPillBorderWidth * scale_;
    const Rgba ring{mix(look.background.r, look.border.r, look.border.a / 255.0),
                    mix(look.background.g, look.border.g, look.border.a / 255.0),
                    mix(look.background.b, look.border.b, look.border.a / 255.0), 255};
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const double outer = coverage(x, y, 0, 0, width, height, radius);
        const double inner =
            coverage(x, y, border, border, width - border, height - border, radius - border);
        const uint8_t a = static_cast<uint8_t>(std::lround(outer * 255));
        // The body's share of the covered part of the pixel, the rest being ring: outer 0.5 and
        // inner 0.25 give 0.5, an even mix. The test avoids dividing by zero outside the pill.
        const double body = outer > 0 ? std::min(1.0, inner / outer) : 0;
        // Premultiplied: each channel already scaled by the pixel's alpha.
        const auto channel = [&](uint8_t edge, uint8_t fill) {
          return static_cast<uint32_t>(std::lround(mix(edge, fill, body) * outer));
        };
        outline_[static_cast<size_t>(y) * width + x] =
            (uint32_t{a} << 24) | (channel(ring.r, look.background.r) << 16) |
            (channel(ring.g, look.background.g) << 8) | channel(ring.b, look.background.b);
      }
    }
  }
  std::copy(outline_.begin(), outline_.end(), pixels);

  // The inside with GDI, all on the opaque body.
  const auto rect = [&](const PillRect& r) {
    return RECT{scaled(r.x), scaled(r.y), scaled(r.right()), scaled(r.bottom())};
  };
  const HGDIOBJ old_pen = ::SelectObject(canvas, ::GetStockObject(NULL_PEN));
  // With the null pen GDI leaves out the last column and row of a shape, hence the extra pixel on
  // the right and bottom.
  const auto fill_ellipse = [&](const PillRect& r, const Rgba& colour) {
    const GdiObject brush(::CreateSolidBrush(colour_ref(colour)));
    const HGDIOBJ old = ::SelectObject(canvas, brush.get());
    const RECT box = rect(r);
    ::Ellipse(canvas, box.left, box.top, box.right + 1, box.bottom + 1);
    ::SelectObject(canvas, old);
  };
  fill_ellipse(look.icon, look.icon_background);
  fill_ellipse(look.dot, look.dot_colour);

  // The microphone: a 14 px drawing on a 24-unit grid, centred in the icon.
  {
    // At scale 1 a unit is about 0.58 px and the 24 units make 14 px. Points are rounded only
    // after scaling, so rounding errors do not add up.
    const double unit = 14.0 / 24 * scale_;
    const double left = scaled(look.icon.x) + (scaled(look.icon.width) - 24 * unit) / 2;
    const double top = scaled(look.icon.y) + (scaled(look.icon.height) - 24 * unit) / 2;
    const auto at = [&](double gx, double gy) {
      return POINT{static_cast<LONG>(std::lround(left + gx * unit)),
                   static_cast<LONG>(std::lround(top + gy * unit))};
    };
    const GdiObject pen(::CreatePen(PS_SOLID, std::max(1, static_cast<int>(std::lround(2 * unit))),
                                    colour_ref(look.icon_colour)));
    const HGDIOBJ stroke = ::SelectObject(canvas, pen.get());
    // The null brush leaves the capsule as an outline. `stroke` and `hollow` hold the pen and
    // brush selected before, which go back at the end of the block.
    const HGDIOBJ hollow = ::SelectObject(canvas, ::GetStockObject(NULL_BRUSH));
    const POINT capsule_top = at(9, 3), capsule_bottom = at(15, 14);
    // The capsule is 6 units wide, so a corner ellipse of 6 units makes its ends half circles.
    const int round = static_cast<int>(std::lround(6 * unit));
    ::RoundRect(canvas, capsule_top.x, capsule_top.y, capsule_bottom.x, capsule_bottom.y, round,
                round);
    // Counter-clockwise from the left end to the right one: the lower half.
    const POINT arc_top = at(6, 5), arc_bottom = at(18, 17), arc_start = at(6, 11),
                arc_end = at(18, 11);
    ::Arc(canvas, arc_top.x, arc_top.y, arc_bottom.x, arc_bottom.y, arc_start.x, arc_start.y,
          arc_end.x, arc_end.y);
    // The arc's circle has its centre at (12, 11) and radius 6, so its lowest point is (12, 17),
    // where the stem starts.
    const POINT stem[] = {at(12, 17), at(12, 21)};
    ::Polyline(canvas, stem, 2);
    const POINT base[] = {at(9, 21), at(15, 21)};
    ::Polyline(canvas, base, 2);
    ::SelectObject(canvas, hollow);
    ::SelectObject(canvas, stroke);
  }

  if (look.bars_shown) {
    const GdiObject brush(::CreateSolidBrush(colour_ref(look.bar_colour)));
    const HGDIOBJ old = ::SelectObject(canvas, brush.get());
    // RoundRect takes the corner ellipse's full width, twice the radius: at scale 1.5 a radius of
    // 2 becomes 3, and this 6.
    const int round = scaled(2) * 2;
    for (const PillRect& bar : look.bars) {
      const RECT box = rect(bar);
      ::RoundRect(canvas, box.left, box.top, box.right + 1, box.bottom + 1, round, round);
    }
    ::SelectObject(canvas, old);
  }
  ::SelectObject(canvas, old_pen);

  if (auto text = platform::windows::to_utf16(look.text)) {
    // A negative height asks for the size of the characters themselves, without the font's
    // internal leading. Text that cannot be converted is left out and the rest of the pill is
    // still drawn.
    const GdiObject font(::CreateFontW(-scaled(look.font_pixels), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                                       text_face(canvas)));
    const HGDIOBJ old = ::SelectObject(canvas, font.get());
    ::SetBkMode(canvas, TRANSPARENT);
    ::SetTextColor(canvas, colour_ref(look.text_colour));
    RECT box = rect(look.text_box);
    ::DrawTextW(canvas, text->c_str(), static_cast<int>(text->size()), &box,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    ::SelectObject(canvas, old);
  }
  ::GdiFlush();
  // GDI clears the alpha of what it draws; everything it drew lies on the
  // opaque body, so the outline's alpha is put back as it was.
  for (size_t i = 0; i < count; ++i)
    pixels[i] = (pixels[i] & 0x00FFFFFFu) | (outline_[i] & 0xFF000000u);

  POINT origin{0, 0};
  SIZE size{width, height};
  // The constant alpha of 255 changes nothing, so the pixels' own alpha decides. The update sets
  // the window's position and size along with its image.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::UpdateLayeredWindow(window_, screen, &position_, &size, canvas, &origin, 0, &blend, ULW_ALPHA);
  ::SelectObject(canvas, old_bitmap);
  ::DeleteDC(canvas);
  ::ReleaseDC(nullptr, screen);
}

LRESULT NativePill::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_LBUTTONDOWN: {
      pressed_ = true;
      dragging_ = false;
      ::GetCursorPos(&press_pointer_);
      // Pointer and pill are both remembered in screen coordinates, which do not shift as the
      // window moves. The capture keeps moves coming when the pointer leaves the pill.
      press_position_ = position_;
      ::SetCapture(window_);
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (!pressed_) return 0;
      POINT pointer;
      ::GetCursorPos(&pointer);
      const int dx = pointer.x - press_pointer_.x;
      const int dy = pointer.y - press_pointer_.y;
      // Once a drag has begun this is not asked again, so returning to the starting point does not
      // turn it into a click.
      if (!dragging_ && is_click(dx, dy)) return 0;
      dragging_ = true;
      // Counted from the press, not from the last move: a pill at 100 pressed at 500 stands at 130
      // when the pointer is at 530, however many moves were reported.
      position_ = {press_position_.x + dx, press_position_.y + dy};
      ::SetWindowPos(window_, nullptr, position_.x, position_.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_LBUTTONUP: {
      if (!pressed_) return 0;
      const bool dragged = dragging_;
      // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that case would
      // otherwise finish the drag a second time.
      pressed_ = dragging_ = false;
      ::ReleaseCapture();
      if (dragged) {
        // Set before placing, so that place_on_screen() keeps the dropped position within the work
        // area and does not send the pill home.
        moved_by_user_ = true;
        place_on_screen();
        ::SetWindowPos(window_, nullptr, position_.x, position_.y, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      } else if (on_click_) {
        on_click_();
      }
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Another window took the pointer (a menu, for one): the press is over
      // where it stands.
      if (pressed_ && dragging_) {
        moved_by_user_ = true;
        place_on_screen();
        ::SetWindowPos(window_, nullptr, position_.x, position_.y, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      // A press that had not become a drag ends here without a click.
      pressed_ = dragging_ = false;
      return 0;
    case WM_RBUTTONUP:
      if (on_click_) on_click_();
      return 0;
    case WM_DISPLAYCHANGE:
    case WM_SETTINGCHANGE:
      // Of the many setting changes only a new work area matters, such as after the taskbar moves;
      // others get the default handling.
      if (message == WM_SETTINGCHANGE && wparam != SPI_SETWORKAREA) break;
      // A pill not yet placed needs nothing here, since its first show places it.
      if (placed_) {
        place_on_screen();
        ::SetWindowPos(window_, nullptr, position_.x, position_.y, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace voxtari::shell
