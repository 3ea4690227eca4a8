// The native window toolkit over user32, gdi32, comctl32 and shell32: an owner-drawn label for every
// text (so that padding, colours and wrapping are the same wherever it runs), standard buttons and
// group boxes, pictures drawn from the logo with its alpha channel, per-monitor DPI, and a tray icon
// whose callbacks arrive at a message-only window on the tray's own thread.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After <windows.h>, which they need.
#include <commctrl.h>
#include <shellapi.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/native_window.h"
#include "platform/threads.h"
#include "platform/win32/com.h"
#include "platform/win32/text.h"

namespace pemble {

using win32::ComRef;
using win32::to_utf8;
using win32::to_wide;

namespace {

constexpr UINT WM_RUN_POSTED = WM_APP + 2;
constexpr UINT WM_STOP_TRAY = WM_APP + 3;
// Crosses processes: show_running_window posts it to the window of a program that is already
// running, so both sides must agree on the number.
constexpr UINT WM_SHOW_REQUEST = WM_APP + 4;
// A control's id is this plus its index in Impl::controls, which keeps it clear of IDOK (1) and
// IDCANCEL (2), the ids IsDialogMessageW sends for Enter and Escape.
constexpr int FIRST_CONTROL_ID = 1000;
constexpr UINT_PTR TIMER_ID = 1;

void check(HRESULT result, const char* step) {
  if (FAILED(result)) throw std::runtime_error(std::string("cannot read the image: ") + step);
}

// Looked up at run time: older Windows versions lack the per-monitor DPI calls.
template <typename Function>
Function user32_function(const char* name) {
  // Null when this Windows lacks the function, so callers test it and fall back. user32.dll is
  // loaded already; GetModuleHandleW adds no reference that would have to be freed.
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The DPI of the window's monitor, or that of the screen when there is no window yet or no
// per-window call. The result is never 0, because Impl::logical divides by it.
UINT dpi_of(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get_dpi = user32_function<GetDpi>("GetDpiForWindow");
  if (get_dpi != nullptr && window != nullptr) {
    if (const UINT dpi = get_dpi(window); dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// Turns a client size into a window size. The client area starts at 0,0, so left and top come out
// negative: if 0..400 grows to -8..408, the width is right - left = 416. No menu and no extended
// style are assumed, as in the CreateWindowExW call that makes the window.
RECT outer_rect(int client_width, int client_height, DWORD style, UINT dpi) {
  RECT rect{0, 0, client_width, client_height};
  using Adjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = user32_function<Adjust>("AdjustWindowRectExForDpi");
  if (adjust != nullptr) {
    adjust(&rect, style, FALSE, 0, dpi);
  } else {
    AdjustWindowRectEx(&rect, style, FALSE, 0);
  }
  return rect;
}

COLORREF colour_ref(const NativeColour& colour) { return RGB(colour.red, colour.green, colour.blue); }

}  // namespace

// The decoded image: straight-alpha BGRA rows, top down.
struct NativeImage::Data {
  UINT width = 0;
  UINT height = 0;
  std::vector<BYTE> pixels;
  // icon() is const yet fills the cache, and the window's thread and the tray's may ask the same
  // image at once.
  mutable std::mutex mutex;
  mutable std::map<int, HICON> icons;

  ~Data() {
    for (auto& [size, icon] : icons) DestroyIcon(icon);
  }

  // The image scaled to size × size as an icon with its alpha channel; made once per size.
  HICON icon(int size) const {
    std::lock_guard lock(mutex);
    if (auto found = icons.find(size); found != icons.end()) return found->second;
    // Declared before the ComRefs and so destroyed after them, which keeps COM up until the last
    // reference is released. On the window's thread, already a single-threaded apartment, it
    // changes nothing.
    win32::ComScope com;
    ComRef<IWICImagingFactory> factory;
    check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out())),
          "imaging factory");
    ComRef<IWICBitmap> source;
    check(factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGRA, width * 4,
                                          static_cast<UINT>(pixels.size()),
                                          const_cast<BYTE*>(pixels.data()), source.out()),
          "bitmap");
    ComRef<IWICBitmapScaler> scaler;
    check(factory->CreateBitmapScaler(scaler.out()), "scaler");
    check(scaler->Initialize(source.get(), static_cast<UINT>(size), static_cast<UINT>(size),
                             WICBitmapInterpolationModeFant),
          "scaling");

    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = size;
    header.bV5Height = -size;  // top-down rows
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    // With these masks a pixel lies in memory as blue, green, red, alpha, the order the scaler
    // delivers, so CopyPixels can write straight into the bitmap.
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                      &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    HICON made = nullptr;
    // Rows of size * 4 bytes need no padding: size 32 gives rows of 128 bytes and 4096 bytes in
    // all.
    if (colour != nullptr && mask != nullptr &&
        SUCCEEDED(scaler->CopyPixels(nullptr, static_cast<UINT>(size) * 4,
                                     static_cast<UINT>(size * size * 4), static_cast<BYTE*>(bits)))) {
      ICONINFO info{};
      info.fIcon = TRUE;
      info.hbmColor = colour;
      info.hbmMask = mask;
      made = CreateIconIndirect(&info);
    }
    // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded.
    if (colour != nullptr) DeleteObject(colour);
    if (mask != nullptr) DeleteObject(mask);
    if (made == nullptr) throw std::runtime_error("cannot make an icon of the image");
    // The cache owns the icon: callers must not destroy it, and must keep the image alive while
    // they use it.
    icons.emplace(size, made);
    return made;
  }
};

// Decodes the first frame and converts it to BGRA whatever the file's own pixel format, so that
// icon() has a single layout to deal with. A step that fails throws, and no half-read image is
// left behind.
NativeImage::NativeImage(const std::filesystem::path& png) : data_(std::make_unique<Data>()) {
  win32::ComScope com;
  ComRef<IWICImagingFactory> factory;
  check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out())),
        "imaging factory");
  ComRef<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromFilename(png.wstring().c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, decoder.out()))) {
    throw std::runtime_error("cannot read the image " + png.string());
  }
  ComRef<IWICBitmapFrameDecode> frame;
  check(decoder->GetFrame(0, frame.out()), "frame");
  ComRef<IWICFormatConverter> converter;
  check(factory->CreateFormatConverter(converter.out()), "converter");
  check(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                              nullptr, 0.0, WICBitmapPaletteTypeCustom),
        "conversion");
  check(converter->GetSize(&data_->width, &data_->height), "size");
  if (data_->width == 0 || data_->height == 0) throw std::runtime_error("the image is empty");
  data_->pixels.resize(static_cast<std::size_t>(data_->width) * data_->height * 4);
  check(converter->CopyPixels(nullptr, data_->width * 4, static_cast<UINT>(data_->pixels.size()),
                              data_->pixels.data()),
        "pixels");
}

NativeImage::~NativeImage() = default;

// ---------------------------------------------------------------------------------------------
// The window

namespace {

enum class Kind { label, button, frame, picture };

// One child window and what is needed to draw and place it. The font and brush are plain handles
// that ~Impl deletes; the struct has no destructor of its own, so the vector can move its elements
// without freeing them. rect is in logical units, 96 to the inch.
struct ControlState {
  Kind kind = Kind::label;
  HWND hwnd = nullptr;
  NativeLabelStyle style{};
  HFONT font = nullptr;
  HBRUSH background = nullptr;
  std::function<void()> on_click{};
  std::shared_ptr<const NativeImage> image{};
  NativeRect rect{};
};

}  // namespace

struct NativeWindow::Impl {
  NativeWindowOptions options;
  std::atomic<HWND> hwnd{nullptr};
  UINT dpi = 96;
  // There is no sizing border and no maximise box: the size follows the content through
  // fit_window.
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  int content_height = 0;
  HBRUSH window_brush = nullptr;
  std::vector<ControlState> controls;
  std::function<void()> tick;
  std::mutex posted_mutex;
  std::deque<std::function<void()>> posted;
  std::wstring class_name;

  // ~NativeWindow destroys the window before it lets go of this object, so the controls are gone
  // by the time their fonts and brushes are deleted.
  ~Impl() {
    for (ControlState& control : controls) {
      if (control.font != nullptr) DeleteObject(control.font);
      if (control.background != nullptr) DeleteObject(control.background);
    }
    if (window_brush != nullptr) DeleteObject(window_brush);
  }

  // Layout is kept in logical units and turned into pixels only here. At 144 DPI scaled(10) is 15.
  // The way back rounds up, so that a measured height is not cut short: 25 pixels are 16.67 units,
  // logical gives 17, and scaled(17) is 26 pixels, not fewer than 25.
  int scaled(int logical) const { return MulDiv(logical, static_cast<int>(dpi), 96); }
  int logical(int physical) const {
    return static_cast<int>(std::ceil(physical * 96.0 / static_cast<double>(dpi)));
  }

  HFONT make_font(const NativeFont& font) const {
    // A negative height asks for the size of the characters rather than of the line cell, which is
    // what points mean: 9 points are -12 at 96 DPI and -18 at 144.
    return CreateFontW(-MulDiv(font.points, static_cast<int>(dpi), 72), 0, 0, 0,
                       font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, to_wide(font.face).c_str());
  }

  ControlState& control(Control id) {
    // An id below FIRST_CONTROL_ID wraps to a huge index, so the one comparison catches both ends.
    // The reference returned points into the vector and does not outlast the next add().
    const auto index = static_cast<std::size_t>(id - FIRST_CONTROL_ID);
    if (index >= controls.size()) throw std::out_of_range("no such control");
    return controls[index];
  }
  const ControlState& control(Control id) const { return const_cast<Impl*>(this)->control(id); }

  // Runs a callback from inside the window procedure. An exception must not travel through the
  // system code that called the procedure, so it ends here and goes to on_error, or is dropped
  // when there is none.
  void guard(const std::function<void()>& work) {
    try {
      work();
    } catch (const std::exception& error) {
      if (options.on_error) options.on_error(error.what());
    } catch (...) {
      if (options.on_error) options.on_error("unknown error");
    }
  }

  Control add(ControlState state, const wchar_t* window_class, DWORD control_style,
              const std::string& text) {
    // Nothing is ever taken out of the list, so an id keeps its index. The child starts with no
    // size and without WS_VISIBLE: it shows only after place() and set_visible().
    const Control id = FIRST_CONTROL_ID + static_cast<Control>(controls.size());
    state.hwnd = CreateWindowExW(0, window_class, to_wide(text).c_str(), WS_CHILD | control_style, 0,
                                 0, 0, 0, hwnd.load(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
    if (state.hwnd == nullptr) throw std::runtime_error("cannot create a control of the window");
    if (state.font != nullptr) SendMessageW(state.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
    controls.push_back(std::move(state));
    return id;
  }

  void apply_place(ControlState& state) {
    // A frame goes to the bottom of the z-order, or it could cover the controls it surrounds. The
    // others keep their order, which is also the order Tab follows.
    SetWindowPos(state.hwnd, state.kind == Kind::frame ? HWND_BOTTOM : nullptr, scaled(state.rect.x),
                 scaled(state.rect.y), scaled(state.rect.width), scaled(state.rect.height),
                 SWP_NOACTIVATE | (state.kind == Kind::frame ? 0 : SWP_NOZORDER));
  }

  void fit_window() {
    HWND window = hwnd.load();
    const RECT outer = outer_rect(scaled(options.width), scaled(content_height), style, dpi);
    SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // Order matters here: fonts first, since the layout measures text with them; then the rectangle
  // Windows suggests, which puts the window in place on the new monitor; then the layout, the
  // controls, and last the size the content needs.
  void dpi_changed(UINT new_dpi, const RECT* suggested) {
    dpi = new_dpi;
    for (ControlState& state : controls) {
      if (state.kind == Kind::picture) continue;
      HFONT font = make_font(state.style.font);
      SendMessageW(state.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      // Deleted only once the control has the new font, as a control uses the handle it was given
      // without owning it.
      if (state.font != nullptr) DeleteObject(state.font);
      state.font = font;
    }
    if (suggested != nullptr) {
      SetWindowPos(hwnd.load(), nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (options.on_layout) guard(options.on_layout);
    // place() passes over an unchanged rectangle, yet the same logical units now mean other
    // pixels, so each control is moved here regardless.
    for (ControlState& state : controls) apply_place(state);
    fit_window();
    InvalidateRect(hwnd.load(), nullptr, TRUE);
  }

  // Labels and pictures, the SS_OWNERDRAW controls, are painted here; buttons and frames paint
  // themselves. The background comes first, over the whole control, so the padding takes its
  // colour too.
  void draw(const DRAWITEMSTRUCT& item) {
    const auto index = static_cast<std::size_t>(static_cast<int>(item.CtlID) - FIRST_CONTROL_ID);
    if (index >= controls.size()) return;
    const ControlState& state = controls[index];
    RECT area = item.rcItem;
    FillRect(item.hDC, &area, state.background != nullptr ? state.background : window_brush);
    if (state.kind == Kind::picture) {
      // The shorter side is used, so the picture stays square: an area of 60 x 48 pixels gets a
      // 48-pixel icon at its top left.
      const int size = std::min(area.right - area.left, area.bottom - area.top);
      DrawIconEx(item.hDC, area.left, area.top, state.image->data().icon(size), size, size, 0,
                 nullptr, DI_NORMAL);
      return;
    }
    const int length = GetWindowTextLengthW(state.hwnd);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(state.hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    area.left += scaled(state.style.padding_x);
    area.right -= scaled(state.style.padding_x);
    area.top += scaled(state.style.padding_y);
    area.bottom -= scaled(state.style.padding_y);
    // The limit applies to the text alone, after the padding is taken off, as in text_height. At
    // 144 DPI a wrap_width of 200 allows 300 pixels.
    if (state.style.wrap_width > 0) area.right = std::min(area.right, area.left + scaled(state.style.wrap_width));
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, state.style.text ? colour_ref(*state.style.text)
                                            : GetSysColor(COLOR_WINDOWTEXT));
    HGDIOBJ previous = SelectObject(item.hDC, state.font);
    // The wrapping flags must stay the same as in text_height, or lines break elsewhere than they
    // were measured. DT_NOPREFIX shows an ampersand as it is instead of underlining the next
    // letter.
    DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &area,
              DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL |
                  (state.style.align_right ? DT_RIGHT : DT_LEFT));
    SelectObject(item.hDC, previous);
  }

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    HWND window = hwnd.load();
    switch (message) {
      case WM_CLOSE:
        // Returning without DefWindowProcW is what keeps the window from being destroyed; with no
        // handler set it is only hidden, and the message loop goes on.
        if (options.on_close) {
          guard(options.on_close);
        } else {
          ShowWindow(window, SW_HIDE);
        }
        return 0;
      case WM_SHOW_REQUEST:
        if (options.on_show_request) guard(options.on_show_request);
        return 0;
      case WM_ENDSESSION:
        // wparam is FALSE when the end of the session was called off.
        if (wparam != FALSE && options.on_session_end) guard(options.on_session_end);
        return 0;
      case WM_COMMAND:
        // BN_CLICKED is 0, so the commands IsDialogMessageW makes of Enter and Escape get in here
        // too. Escape sends id 2: 2 - 1000 is negative, becomes a huge index and is ignored.
        if (HIWORD(wparam) == BN_CLICKED) {
          const auto index = static_cast<std::size_t>(static_cast<int>(LOWORD(wparam)) - FIRST_CONTROL_ID);
          if (index < controls.size() && controls[index].on_click) {
            // Copied: the action may add controls, which moves the list.
            const auto action = controls[index].on_click;
            guard(action);
          }
          return 0;
        }
        break;
      case WM_DRAWITEM:
        draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLORBTN:
        SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_WINDOW));
        // The system does not delete a brush returned here, so Impl keeps it and hands out the
        // same one each time.
        return reinterpret_cast<LRESULT>(window_brush);
      case WM_TIMER:
        if (wparam == TIMER_ID && tick) guard(tick);
        return 0;
      case WM_RUN_POSTED: {
        std::deque<std::function<void()>> work;
        {
          std::lock_guard lock(posted_mutex);
          // The queue is taken whole under the lock and run after it is released, so that an item
          // may itself call post() without a deadlock; what it adds waits for its own message.
          // After three quick posts the first message runs all three and the other two find the
          // queue empty.
          work.swap(posted);
        }
        for (auto& item : work) guard(item);
        return 0;
      }
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const RECT outer = outer_rect(scaled(options.width), scaled(content_height), style, dpi);
        // Keeps the window from becoming smaller than its content needs at the current DPI.
        info->ptMinTrackSize = {outer.right - outer.left, outer.bottom - outer.top};
        return 0;
      }
      case 0x02E0:  // WM_DPICHANGED
        // The high word of wparam is the new DPI, and lparam points to the rectangle Windows
        // proposes for the window there.
        dpi_changed(HIWORD(wparam), reinterpret_cast<const RECT*>(lparam));
        return 0;
      default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* impl = static_cast<Impl*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      // Set here and not from CreateWindowExW's result, because handle() already gets messages
      // before that call returns.
      impl->hwnd = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
    }
    auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Windows sends WM_GETMINMAXINFO even before WM_NCCREATE, when no Impl is attached yet; such
    // messages get the default treatment.
    if (impl == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
      // The last message a window gets. Clearing both links means that post(), stop_timer() and
      // the destructor see a null handle instead of one that no longer exists.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      impl->hwnd = nullptr;
      return DefWindowProcW(window, message, wparam, lparam);
    }
    return impl->handle(message, wparam, lparam);
  }
};

NativeWindow::NativeWindow(NativeWindowOptions options) : impl_(std::make_shared<Impl>()) {
  Impl& d = *impl_;
  d.options = std::move(options);
  d.content_height = d.options.height;
  d.class_name = to_wide(d.options.class_name);
  // Buttons and frames in the system's current look (comctl32 6, named in the program's manifest).
  INITCOMMONCONTROLSEX common{sizeof(common), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&common);
  // ShellExecute wants a single-threaded apartment on the thread that calls it.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  d.window_brush = CreateSolidBrush(GetSysColor(COLOR_WINDOW));

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &Impl::procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = d.window_brush;
  window_class.lpszClassName = d.class_name.c_str();
  if (d.options.icon) {
    // These handles belong to the image's cache, so nothing here destroys them, and the image must
    // live as long as the window.
    window_class.hIcon = d.options.icon->data().icon(GetSystemMetrics(SM_CXICON));
    window_class.hIconSm = d.options.icon->data().icon(GetSystemMetrics(SM_CXSMICON));
  }
  RegisterClassExW(&window_class);

  // Made at the primary monitor's DPI; a move to another monitor sends the new one.
  d.dpi = dpi_of(nullptr);
  const RECT outer = outer_rect(d.scaled(d.options.width), d.scaled(d.options.height), d.style, d.dpi);
  HWND window = CreateWindowExW(0, d.class_name.c_str(), to_wide(d.options.title).c_str(), d.style,
                                CW_USEDEFAULT, CW_USEDEFAULT, outer.right - outer.left,
                                outer.bottom - outer.top, nullptr, nullptr,
                                GetModuleHandleW(nullptr), &d);
  if (window == nullptr) throw std::runtime_error("cannot create the window");
  // The window may have opened on a monitor with another DPI than the one assumed above. No
  // control exists yet, so there are no fonts to remake and a new outer size is enough.
  if (const UINT actual = dpi_of(window); actual != d.dpi) {
    d.dpi = actual;
    d.fit_window();
  }
  if (d.options.icon) {
    SendMessageW(window, WM_SETICON, ICON_BIG,
                 reinterpret_cast<LPARAM>(d.options.icon->data().icon(GetSystemMetrics(SM_CXICON))));
    SendMessageW(window, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(d.options.icon->data().icon(GetSystemMetrics(SM_CXSMICON))));
  }
}

NativeWindow::~NativeWindow() {
  // Null when run_loop has already destroyed the window. Windows lets only the thread that made a
  // window destroy it, so this must run on that thread.
  if (HWND window = impl_->hwnd.load()) DestroyWindow(window);
}

NativeWindow::Control NativeWindow::add_label(const std::string& text, const NativeLabelStyle& style) {
  ControlState state;
  state.kind = Kind::label;
  state.style = style;
  state.font = impl_->make_font(style.font);
  if (style.background) state.background = CreateSolidBrush(colour_ref(*style.background));
  return impl_->add(std::move(state), L"STATIC", SS_OWNERDRAW, text);
}

NativeWindow::Control NativeWindow::add_button(const std::string& text, const NativeFont& font,
                                               std::function<void()> on_click) {
  ControlState state;
  state.kind = Kind::button;
  state.style.font = font;
  state.font = impl_->make_font(font);
  state.on_click = std::move(on_click);
  return impl_->add(std::move(state), L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, text);
}

NativeWindow::Control NativeWindow::add_frame(const std::string& title, const NativeFont& font) {
  ControlState state;
  state.kind = Kind::frame;
  state.style.font = font;
  state.font = impl_->make_font(font);
  return impl_->add(std::move(state), L"BUTTON", BS_GROUPBOX, title);
}

NativeWindow::Control NativeWindow::add_picture(std::shared_ptr<const NativeImage> image) {
  ControlState state;
  state.kind = Kind::picture;
  state.image = std::move(image);
  return impl_->add(std::move(state), L"STATIC", SS_OWNERDRAW, "");
}

void NativeWindow::set_text(Control control, const std::string& text) {
  ControlState& state = impl_->control(control);
  // Setting the same text again would only repaint the control and make it flicker.
  if (this->text(control) == text) return;
  SetWindowTextW(state.hwnd, to_wide(text).c_str());
  InvalidateRect(state.hwnd, nullptr, TRUE);
}

std::string NativeWindow::text(Control control) const {
  const ControlState& state = impl_->control(control);
  const int length = GetWindowTextLengthW(state.hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(state.hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return to_utf8(text);
}

void NativeWindow::set_visible(Control control, bool visible) {
  ShowWindow(impl_->control(control).hwnd, visible ? SW_SHOWNA : SW_HIDE);
}

bool NativeWindow::visible(Control control) const {
  // Reads the control's own flag. IsWindowVisible would also be false for a visible control
  // whenever the window itself is hidden.
  return (GetWindowLongW(impl_->control(control).hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
}

void NativeWindow::place(Control control, NativeRect where) {
  ControlState& state = impl_->control(control);
  if (state.rect.x == where.x && state.rect.y == where.y && state.rect.width == where.width &&
      state.rect.height == where.height) {
    return;
  }
  state.rect = where;
  impl_->apply_place(state);
}

// The height, in logical units, that the text needs in a control of the given width, padding
// included. At 144 DPI, with width 200, padding 10 by 4 and no wrap_width, the text gets 180 units
// or 270 pixels; if it comes out 50 pixels high, that is 34 units, and 42 with the padding above
// and below.
int NativeWindow::text_height(Control control, int width) const {
  const ControlState& state = impl_->control(control);
  const std::wstring text = to_wide(this->text(control));
  HDC dc = GetDC(impl_->hwnd.load());
  HGDIOBJ previous = SelectObject(dc, state.font);
  const int wrap = state.style.wrap_width > 0 ? std::min(state.style.wrap_width, width - 2 * state.style.padding_x)
                                             : width - 2 * state.style.padding_x;
  RECT area{0, 0, impl_->scaled(wrap), 0};
  // An empty label still takes up one line, so the layout does not jump when text arrives.
  if (text.empty()) {
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    area.bottom = metrics.tmHeight;
  } else {
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
  }
  SelectObject(dc, previous);
  ReleaseDC(impl_->hwnd.load(), dc);
  return impl_->logical(area.bottom - area.top) + 2 * state.style.padding_y;
}

int NativeWindow::line_height(const NativeFont& font) const {
  HFONT made = impl_->make_font(font);
  HDC dc = GetDC(impl_->hwnd.load());
  HGDIOBJ previous = SelectObject(dc, made);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  // The old font goes back into the device context first, because a font still selected there
  // cannot be deleted.
  SelectObject(dc, previous);
  ReleaseDC(impl_->hwnd.load(), dc);
  DeleteObject(made);
  return impl_->logical(metrics.tmHeight);
}

void NativeWindow::set_content_height(int height) {
  Impl& d = *impl_;
  // The height given in the options is the least: with 400 there, asking for 350 keeps 400 and
  // asking for 520 gives 520.
  const int wanted = std::max(height, d.options.height);
  if (wanted == d.content_height) return;
  d.content_height = wanted;
  d.fit_window();
}

void NativeWindow::show() {
  ShowWindow(impl_->hwnd.load(), SW_SHOW);
  // Paints at once instead of waiting until the message queue is empty.
  UpdateWindow(impl_->hwnd.load());
}

void NativeWindow::hide() { ShowWindow(impl_->hwnd.load(), SW_HIDE); }

bool NativeWindow::shown() const { return IsWindowVisible(impl_->hwnd.load()) != FALSE; }

void NativeWindow::bring_to_front() {
  HWND window = impl_->hwnd.load();
  ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // Windows refuses this to a program in the background unless the foreground one has allowed it,
  // which show_running_window does before it posts its request.
  SetForegroundWindow(window);
  SetFocus(window);
}

void NativeWindow::start_timer(int milliseconds, std::function<void()> tick) {
  impl_->tick = std::move(tick);
  // The id is fixed, so starting again replaces the running timer and its interval instead of
  // adding a second one.
  SetTimer(impl_->hwnd.load(), TIMER_ID, static_cast<UINT>(milliseconds), nullptr);
}

void NativeWindow::stop_timer() {
  if (HWND window = impl_->hwnd.load()) KillTimer(window, TIMER_ID);
  impl_->tick = nullptr;
}

// May be called from another thread: the queue has its lock, the handle is atomic, and the work
// runs on the window's thread in the order posted. Once the window is gone the work stays in the
// queue and is not run.
void NativeWindow::post(std::function<void()> work) {
  {
    std::lock_guard lock(impl_->posted_mutex);
    impl_->posted.push_back(std::move(work));
  }
  if (HWND window = impl_->hwnd.load()) PostMessageW(window, WM_RUN_POSTED, 0, 0);
}

void NativeWindow::run_loop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab, the arrow keys, Enter and Space move between and press the buttons.
    HWND window = impl_->hwnd.load();
    // A message handled here must not be dispatched as well, or the key would act twice.
    if (window != nullptr && IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Clears hwnd by way of WM_NCDESTROY, so the destructor does not destroy the window a second
  // time.
  if (HWND window = impl_->hwnd.load()) DestroyWindow(window);
}

// WM_QUIT goes to the queue of the calling thread, so this must be called on the thread that is in
// run_loop; from another, use post().
void NativeWindow::end_loop() { PostQuitMessage(0); }

// ---------------------------------------------------------------------------------------------
// The tray icon

struct NativeTray::Impl {
  std::shared_ptr<const NativeImage> icon;
  std::wstring tooltip;
  std::mutex mutex;
  std::vector<NativeTrayItem> items;
  // Set only while the icon is up and the thread's loop runs, so a null handle means there is
  // nothing to stop.
  std::atomic<HWND> hwnd{nullptr};
  NOTIFYICONDATAW data{};
  // The shell broadcasts it when the taskbar starts again (Explorer restarted or crashed): its
  // notification area starts empty, so the icon is added anew.
  UINT taskbar_created = 0;

  void run_item(std::size_t index) {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex);
      // Checked again at the time of the click, since set_item may have disabled the item while
      // the menu was open. The action is copied and run without the lock, so it may call set_item
      // itself.
      if (index >= items.size() || items[index].separator || !items[index].enabled) return;
      action = items[index].action;
    }
    if (!action) return;
    try {
      action();
    } catch (...) {
      // The action's own owner reports its errors; the tray goes on.
    }
  }

  void show_menu(HWND window) {
    HMENU menu = CreatePopupMenu();
    {
      // Held only while the menu is filled: TrackPopupMenu does not return until the menu closes,
      // and set_item on another thread would wait that long.
      std::lock_guard lock(mutex);
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].separator) {
          AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
          continue;
        }
        AppendMenuW(menu, MF_STRING | (items[i].enabled ? MF_ENABLED : MF_GRAYED),
                    FIRST_COMMAND + i, to_wide(items[i].text).c_str());
      }
    }
    // Item 0 is shown as the default because a left click on the icon runs it.
    SetMenuDefaultItem(menu, FIRST_COMMAND, FALSE);
    POINT cursor{};
    GetCursorPos(&cursor);
    // Without it the menu stays open when the user clicks elsewhere.
    SetForegroundWindow(window);
    // TPM_RETURNCMD gives the chosen id as the result instead of sending WM_COMMAND. A menu closed
    // without a choice gives 0, so FIRST_COMMAND has to be greater than 0.
    const auto chosen = static_cast<UINT>(TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, cursor.x, cursor.y, 0, window, nullptr));
    // An empty message that makes the window's thread switch tasks; without it the next menu may
    // close as soon as it opens.
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (chosen >= FIRST_COMMAND) run_item(chosen - FIRST_COMMAND);
  }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The number is known only at run time, so it cannot be a case label. It is 0 if registering
    // failed, and without the first test the WM_NULL that show_menu posts, also 0, would add the
    // icon again.
    if (taskbar_created != 0 && message == taskbar_created) {
      Shell_NotifyIconW(NIM_ADD, &data);
      return 0;
    }
    switch (message) {
      case CALLBACK_MESSAGE:
        switch (LOWORD(lparam)) {
          case WM_LBUTTONUP:
          case WM_LBUTTONDBLCLK:
          case NIN_SELECT:
          case NIN_KEYSELECT:
            run_item(0);
            return 0;
          case WM_RBUTTONUP:
          case WM_CONTEXTMENU:
            show_menu(window);
            return 0;
          default:
            return 0;
        }
      case WM_COMMAND:
        if (LOWORD(wparam) >= FIRST_COMMAND) run_item(LOWORD(wparam) - FIRST_COMMAND);
        return 0;
      case WM_STOP_TRAY:
        Shell_NotifyIconW(NIM_DELETE, &data);
        // Done by message because a window can be destroyed only on its own thread. WM_DESTROY
        // then posts the quit message, and the loop in run() ends.
        DestroyWindow(window);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(
                                                   reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (impl == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return impl->handle(window, message, wparam, lparam);
  }

  // The tray's thread: the hidden window, the icon and their loop. The window is a top-level one
  // that is never shown, not a message-only one: those miss the shell's broadcasts.
  void run(std::promise<bool>& ready) {
    taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &Impl::procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    const std::wstring class_name = to_wide(NATIVE_TRAY_CLASS);
    window_class.lpszClassName = class_name.c_str();
    RegisterClassExW(&window_class);
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, class_name.c_str(), L"Pemble", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window == nullptr) {
      ready.set_value(false);
      return;
    }
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = CALLBACK_MESSAGE;
    try {
      data.hIcon = icon->data().icon(GetSystemMetrics(SM_CXSMICON));
    } catch (...) {
      // A picture that cannot be made does not stop the tray; the icon is added without one.
      data.hIcon = nullptr;
    }
    // Cuts a longer tooltip to fit the fixed array and always ends it with a NUL.
    lstrcpynW(data.szTip, tooltip.c_str(), static_cast<int>(std::size(data.szTip)));
    if (!Shell_NotifyIconW(NIM_ADD, &data)) {
      DestroyWindow(window);
      ready.set_value(false);
      return;
    }
    // Published only after the icon is added and before start() is told, so a tray that start()
    // returns can be stopped at once.
    hwnd = window;
    ready.set_value(true);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    hwnd = nullptr;
  }
};

NativeTray::NativeTray(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<NativeTray> NativeTray::start(std::shared_ptr<const NativeImage> icon,
                                              const std::string& tooltip,
                                              std::vector<NativeTrayItem> items) {
  auto impl = std::make_shared<Impl>();
  impl->icon = std::move(icon);
  impl->tooltip = to_wide(tooltip);
  impl->items = std::move(items);
  // Shared with the thread, as start() may give up waiting and return before the thread sets its
  // answer. The thread holds impl too, so the state outlives a NativeTray that is destroyed while
  // the loop still runs.
  auto ready = std::make_shared<std::promise<bool>>();
  auto added = ready->get_future();
  start_thread("PembleTray", [impl, ready] { impl->run(*ready); });
  // The notification area answers at once where there is one.
  if (added.wait_for(std::chrono::seconds(10)) != std::future_status::ready || !added.get()) {
    if (HWND window = impl->hwnd.load()) PostMessageW(window, WM_STOP_TRAY, 0, 0);
    return nullptr;
  }
  return std::make_unique<NativeTray>(impl);
}

NativeTray::~NativeTray() { stop(); }

void NativeTray::set_item(std::size_t index, const std::string& text, bool enabled) {
  // The menu is built anew each time it opens, so the change shows from the next opening on. An
  // index past the end is ignored.
  std::lock_guard lock(impl_->mutex);
  if (index >= impl_->items.size()) return;
  impl_->items[index].text = text;
  impl_->items[index].enabled = enabled;
}

void NativeTray::stop() {
  // The exchange leaves null behind, so a second stop(), such as the destructor's after an
  // explicit one, does nothing. It does not wait: the thread takes the icon away when it reaches
  // the message.
  if (HWND window = impl_->hwnd.exchange(nullptr)) PostMessageW(window, WM_STOP_TRAY, 0, 0);
}

bool show_running_window(const std::string& class_name) {
  // The window is found by its class, so the title may change freely. The result is true once the
  // request is in the other window's queue, not when that window is actually shown.
  HWND running = FindWindowW(to_wide(class_name).c_str(), nullptr);
  if (running == nullptr) return false;
  DWORD process = 0;
  GetWindowThreadProcessId(running, &process);
  // Only the process in the foreground may hand it on.
  AllowSetForegroundWindow(process);
  return PostMessageW(running, WM_SHOW_REQUEST, 0, 0) != FALSE;
}

bool open_in_default_browser(const std::string& url) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns a number dressed as a handle: above 32 it succeeded, otherwise it is an
  // error code.
  return result > 32;
}

}  // namespace pemble
