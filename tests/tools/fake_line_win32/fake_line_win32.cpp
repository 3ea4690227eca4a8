// A tiny Win32 stand-in for the LINE desktop client, built as line.exe for the Wine tests.
//
//   line.exe --report FILE [--size WxH] [--scale S] [--font FAMILY]
//            [--row NAME[:unread[:COUNT]]]... [--main TITLE] [--chat TITLE]...
//            [--untitled] [--zero TITLE] [--hidden TITLE]
//
// Lengths below are logical: with --scale S (1.25, 1.5, 2, as Windows shows LINE at 125 %, 150 %,
// 200 %) windows, rows, avatars, badges and the font (FAMILY, default Noto Sans CJK TC) are S times
// as many pixels, and --size and the options after it give logical sizes. A name too long for its
// row is cut with "…", as LINE cuts it; COUNT is the badge's number (1 unless given, "99+" above
// 99). Emoji in names are drawn as coloured pictographs (GDI has no colour emoji). Chat windows
// show a photo-like avatar beside the name at their top.
//
// --main opens a main window painted in one colour (40, 160, 220), or, with --row options given
// before it, a white chat list as LINE draws it: rows of 72 pixels from 112 pixels below the
// window's top, each with its avatar disc, its name (a CJK-capable font, 17 pixels) 140 pixels from
// the window's left and, for unread rows, LINE's green badge (an 18-pixel pill with a white count,
// 12 pixels left of the window's right edge, in the row's lower half). A
// double-click on a row opens the chat window of that name and marks the row read, as LINE does.
// --chat opens a chat window painted (250, 230, 40) with a message input along its bottom that takes
// Ctrl+A, Backspace, Ctrl+V and Enter; --untitled, --zero and --hidden open windows that a LINE
// window listing must leave out. The program appends one line per event to the report file (UTF-8):
// "ready", "opened TITLE", "sent TITLE<TAB>TEXT", "closed TITLE". It ends when its last window is
// closed.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>
#include <windowsx.h>

#include <string>
#include <vector>

#include "../photo_avatar.h"

namespace {

constexpr COLORREF MAIN_COLOUR = RGB(40, 160, 220);
constexpr COLORREF CHAT_COLOUR = RGB(250, 230, 40);
constexpr COLORREF LIST_COLOUR = RGB(255, 255, 255);
constexpr COLORREF BADGE_COLOUR = RGB(6, 199, 85);
constexpr COLORREF AVATAR_COLOUR = RGB(129, 212, 250);
constexpr int INPUT_HEIGHT = 100;
constexpr int INPUT_BOTTOM_GAP = 40;
constexpr int ROW_HEIGHT = 72;
constexpr int LIST_TOP = 112;
constexpr int NAME_LEFT = 140;
constexpr int NAME_ROOM_RIGHT = 70;
constexpr int NAME_SIZE = 17;
constexpr int BADGE_SIZE = 18;
constexpr int BADGE_LABEL_SIZE = 12;
constexpr int HEADER_AVATAR = 36;

struct Row {
  std::wstring name;
  bool unread = false;
  int count = 1;
};

std::wstring report_path;
int open_windows = 0;
WNDPROC edit_procedure = nullptr;
HINSTANCE program_instance = nullptr;
std::vector<Row> rows;
HWND list_window = nullptr;
HFONT list_font = nullptr;
HFONT badge_font = nullptr;
int chats = 0;
double scale = 1.0;

// A logical length in pixels at the scale.
int S(double logical) { return static_cast<int>(logical * scale + 0.5); }

int text_width(HDC dc, const std::wstring& text) {
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

// Emoji and pictographs: outside the basic plane, or the symbols and dingbats, with the selector
// and joiner that build them.
bool is_emoji_unit(wchar_t unit) {
  return IS_HIGH_SURROGATE(unit) || IS_LOW_SURROGATE(unit) || (unit >= 0x2600 && unit <= 0x27BF) ||
         unit == 0xFE0F || unit == 0x200D;
}

// Draws the text at (x, y) with the selected font, its emoji as coloured pictographs.
void draw_name(HDC dc, int x, int y, const std::wstring& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const bool emoji = is_emoji_unit(text[at]);
    std::size_t end = at;
    while (end < text.size() && is_emoji_unit(text[end]) == emoji) ++end;
    const std::wstring run = text.substr(at, end - at);
    if (!emoji) {
      TextOutW(dc, x, y, run.c_str(), static_cast<int>(run.size()));
      x += text_width(dc, run);
      at = end;
      continue;
    }
    // GDI draws no colour emoji (nor does Wine's): each is drawn as the coloured pictograph a
    // user sees, a pink blossom with a yellow heart.
    for (const wchar_t unit : run) {
      if (IS_LOW_SURROGATE(unit) || unit == 0xFE0F || unit == 0x200D) continue;
      const int size = S(NAME_SIZE);
      HBRUSH petals = CreateSolidBrush(RGB(244, 143, 177));
      HBRUSH heart = CreateSolidBrush(RGB(255, 214, 0));
      HGDIOBJ old_brush = SelectObject(dc, petals);
      HGDIOBJ old_pen = SelectObject(dc, GetStockObject(NULL_PEN));
      Ellipse(dc, x + S(1), y + S(3), x + size, y + size + S(2));
      SelectObject(dc, heart);
      Ellipse(dc, x + size / 3, y + size / 3 + S(2), x + size * 2 / 3, y + size * 2 / 3 + S(2));
      SelectObject(dc, old_pen);
      SelectObject(dc, old_brush);
      DeleteObject(petals);
      DeleteObject(heart);
      x += size + S(2);
    }
    at = end;
  }
}

// The name as LINE shows it in `room` pixels: cut with "…" when it is too long.
std::wstring fitted(HDC dc, const std::wstring& name, int room) {
  if (text_width(dc, name) <= room) return name;
  std::wstring cut = name;
  while (!cut.empty()) {
    cut.pop_back();
    if (!cut.empty() && IS_HIGH_SURROGATE(cut.back())) cut.pop_back();
    while (!cut.empty() && cut.back() == L' ') cut.pop_back();
    if (text_width(dc, cut + L"\u2026") <= room) return cut + L"\u2026";
  }
  return L"\u2026";
}

// A photo-like avatar: a round picture of a face against shaded, noisy colour.
void draw_photo(HDC dc, int x, int y, int size, unsigned seed) {
  pemble::test::photo_avatar(size, seed, [&](int px, int py, int red, int green, int blue) {
    SetPixel(dc, x + px, y + py, RGB(red, green, blue));
  });
}

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
}

void report(const std::wstring& line) {
  HANDLE file =
      CreateFileW(report_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = utf8(line) + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::wstring title_of(HWND window) {
  std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  title.resize(static_cast<std::size_t>(
      GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
  return title;
}

LRESULT CALLBACK input_procedure(HWND edit, UINT message, WPARAM wparam, LPARAM lparam) {
  const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  if (message == WM_KEYDOWN && wparam == VK_RETURN) {
    report(L"sent " + title_of(GetParent(edit)) + L"\t" + title_of(edit));
    SetWindowTextW(edit, L"");
    return 0;
  }
  if (message == WM_KEYDOWN && wparam == 'A' && control) {
    SendMessageW(edit, EM_SETSEL, 0, -1);
    return 0;
  }
  if (message == WM_CHAR && (wparam == L'\r' || wparam == 1))
    return 0;  // no beep for Enter or Ctrl+A
  return CallWindowProcW(edit_procedure, edit, message, wparam, lparam);
}

HWND open_window(HINSTANCE instance, const std::wstring& title, DWORD style, int x, int y,
                 int width, int height, bool chat);

// How far the client area's origin lies right of and below the window's top-left corner (the frame,
// where the window manager or Wine draws one): the list's geometry counts from the window's corner.
POINT client_offset(HWND window) {
  RECT frame;
  GetWindowRect(window, &frame);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  return {origin.x - frame.left, origin.y - frame.top};
}

void paint_list(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT frame;
  GetWindowRect(window, &frame);
  const POINT offset = client_offset(window);
  const int width = frame.right - frame.left;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  HGDIOBJ old_font = SelectObject(dc, list_font);
  HBRUSH badge = CreateSolidBrush(BADGE_COLOUR);
  HBRUSH avatar = CreateSolidBrush(AVATAR_COLOUR);
  HGDIOBJ old_brush = SelectObject(dc, badge);
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(NULL_PEN));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int top = S(LIST_TOP + static_cast<int>(i) * ROW_HEIGHT) - offset.y;
    const std::wstring shown = fitted(dc, rows[i].name, width - S(NAME_ROOM_RIGHT + NAME_LEFT));
    draw_name(dc, S(NAME_LEFT) - offset.x, top + S(14), shown);
    SelectObject(dc, avatar);
    Ellipse(dc, S(72) - offset.x, top + S(12), S(72 + 47) - offset.x, top + S(12 + 47));
    SelectObject(dc, badge);
    if (rows[i].unread) {
      // LINE's badge: a green pill 12 pixels left of the list's edge, in the row's lower half, with
      // its white count.
      const std::wstring label =
          rows[i].count > 99 ? L"99+" : std::to_wstring(rows[i].count < 1 ? 1 : rows[i].count);
      HGDIOBJ name_font = SelectObject(dc, badge_font);
      const int label_width = text_width(dc, label);
      const int height = S(BADGE_SIZE);
      const int pill = label_width + S(10) > height ? label_width + S(10) : height;
      const int right = width - S(12) - offset.x;
      const int y = top + S(38);
      RoundRect(dc, right - pill, y, right + 1, y + height + 1, height, height);
      SetTextColor(dc, RGB(255, 255, 255));
      TextOutW(dc, right - pill + (pill - label_width) / 2, y + S(1), label.c_str(),
               static_cast<int>(label.size()));
      SetTextColor(dc, RGB(0, 0, 0));
      SelectObject(dc, name_font);
    }
  }
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_font);
  DeleteObject(badge);
  DeleteObject(avatar);
  EndPaint(window, &paint);
}

HWND find_chat(const std::wstring& title) {
  HWND found = nullptr;
  for (HWND w = FindWindowExW(nullptr, nullptr, L"PembleFakeLine", nullptr); w != nullptr;
       w = FindWindowExW(nullptr, w, L"PembleFakeLine", nullptr)) {
    if (GetDlgItem(w, 1) != nullptr && title_of(w) == title) found = w;
  }
  return found;
}

HWND open_chat(const std::wstring& title) {
  HWND chat = open_window(program_instance, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                          S(640 + 40 * chats), S(60 + 40 * chats), S(400), S(600), true);
  ++chats;
  return chat;
}

// A double-click at client height y: the row there opens its chat (or brings it forward) and reads.
void open_row(HWND window, int y) {
  const double logical_y = (y + client_offset(window).y) / scale;
  const int row = static_cast<int>((logical_y - LIST_TOP) / ROW_HEIGHT);
  if (logical_y < LIST_TOP || row >= static_cast<int>(rows.size())) return;
  Row& picked = rows[static_cast<std::size_t>(row)];
  picked.unread = false;
  InvalidateRect(window, nullptr, TRUE);
  HWND chat = find_chat(picked.name);
  if (chat == nullptr) chat = open_chat(picked.name);
  SetForegroundWindow(chat);
  report(L"opened " + picked.name);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      ++open_windows;
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      if (create->lpCreateParams != nullptr) {
        HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                                    WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 10, 10, window,
                                    reinterpret_cast<HMENU>(1), create->hInstance, nullptr);
        edit_procedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(input_procedure)));
      }
      return 0;
    }
    case WM_SIZE: {
      if (HWND edit = GetDlgItem(window, 1)) {
        RECT client;
        GetClientRect(window, &client);
        MoveWindow(edit, S(10), client.bottom - S(INPUT_BOTTOM_GAP + INPUT_HEIGHT),
                   client.right - S(20), S(INPUT_HEIGHT), TRUE);
      }
      return 0;
    }
    case WM_SETFOCUS:
      if (HWND edit = GetDlgItem(window, 1)) SetFocus(edit);
      return 0;
    case WM_PAINT:
      if (window == list_window) {
        paint_list(window);
        return 0;
      }
      if (GetDlgItem(window, 1) != nullptr) {
        // The chat's header: its photo beside its name.
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        const std::wstring title = title_of(window);
        draw_photo(dc, S(12), S(8), S(HEADER_AVATAR), static_cast<unsigned>(title.size() * 7919u));
        SetBkMode(dc, TRANSPARENT);
        HGDIOBJ old_font = SelectObject(dc, list_font);
        draw_name(dc, S(20 + HEADER_AVATAR), S(14), title);
        SelectObject(dc, old_font);
        EndPaint(window, &paint);
        return 0;
      }
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_LBUTTONDBLCLK:
      if (window == list_window) open_row(window, GET_Y_LPARAM(lparam));
      return 0;
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(window, &client);
      const COLORREF colour = GetDlgItem(window, 1) != nullptr ? CHAT_COLOUR
                              : window == list_window       ? LIST_COLOUR
                                                            : MAIN_COLOUR;
      HBRUSH brush = CreateSolidBrush(colour);
      FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
      DeleteObject(brush);
      return 1;
    }
    case WM_CLOSE:
      if (window == list_window) return 0;  // like LINE's main window, it stays
      report(L"closed " + title_of(window));
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      if (--open_windows == 0) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

HWND open_window(HINSTANCE instance, const std::wstring& title, DWORD style, int x, int y,
                 int width, int height, bool chat) {
  return CreateWindowExW(0, L"PembleFakeLine", title.c_str(), style, x, y, width, height, nullptr,
                         nullptr, instance, chat ? reinterpret_cast<void*>(1) : nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_DBLCLKS;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.lpszClassName = L"PembleFakeLine";
  RegisterClassExW(&window_class);
  program_instance = instance;
  std::wstring family = L"Noto Sans CJK TC";
  for (int i = 1; i + 1 < count; ++i) {
    // The scale and the font apply to every window: they are read before any is opened.
    if (std::wstring(args[i]) == L"--scale") scale = _wtof(args[i + 1]);
    if (std::wstring(args[i]) == L"--font") family = args[i + 1];
  }
  if (!(scale >= 0.5 && scale <= 4.0)) scale = 1.0;
  const auto font = [&](int size, int weight) {
    return CreateFontW(-S(size), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH,
                       family.c_str());
  };
  list_font = font(NAME_SIZE, FW_NORMAL);
  badge_font = font(BADGE_LABEL_SIZE, FW_BOLD);

  int width = 520;
  int height = 820;
  for (int i = 1; i < count; ++i) {
    const std::wstring option = args[i];
    const std::wstring value = i + 1 < count ? args[i + 1] : L"";
    if (option == L"--report") {
      report_path = value;
      ++i;
    } else if (option == L"--size") {
      swscanf(value.c_str(), L"%dx%d", &width, &height);
      ++i;
    } else if (option == L"--scale" || option == L"--font") {
      ++i;
    } else if (option == L"--row") {
      const auto colon = value.rfind(L":unread");
      Row row{value, false, 1};
      if (colon != std::wstring::npos && colon > 0) {
        const std::wstring rest = value.substr(colon + 7);
        if (rest.empty() || (rest.size() > 1 && rest[0] == L':' &&
                             rest.find_first_not_of(L"0123456789", 1) == std::wstring::npos)) {
          row = {value.substr(0, colon), true, rest.empty() ? 1 : _wtoi(rest.c_str() + 1)};
        }
      }
      rows.push_back(row);
      ++i;
    } else if (option == L"--main") {
      HWND main = open_window(instance, value, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 40, S(width),
                              S(height), false);
      if (!rows.empty()) {
        list_window = main;
        InvalidateRect(main, nullptr, TRUE);
      }
      ++i;
    } else if (option == L"--chat") {
      open_chat(value);
      ++i;
    } else if (option == L"--untitled") {
      open_window(instance, L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 1200, 100, 300, 300, false);
    } else if (option == L"--zero") {
      open_window(instance, value, WS_POPUP | WS_VISIBLE, 1200, 500, 0, 0, false);
      ++i;
    } else if (option == L"--hidden") {
      open_window(instance, value, WS_OVERLAPPEDWINDOW, 1200, 600, 300, 300, false);
      ++i;
    }
  }
  LocalFree(args);
  // Like any real client, keep the message loop turning; Wine delivers another process's synthetic
  // input to a thread that waits in GetMessage only when it next wakes up.
  SetTimer(nullptr, 0, 20, nullptr);
  report(L"ready");
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
