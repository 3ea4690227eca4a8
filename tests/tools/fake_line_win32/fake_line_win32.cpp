// A tiny Win32 stand-in for the LINE desktop client, built as line.exe for the Wine tests.
//
//   line.exe --report FILE [--size WxH] [--row NAME[:unread]]... [--main TITLE] [--chat TITLE]...
//            [--untitled] [--zero TITLE] [--hidden TITLE]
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

struct Row {
  std::wstring name;
  bool unread = false;
};

std::wstring report_path;
int open_windows = 0;
WNDPROC edit_procedure = nullptr;
HINSTANCE program_instance = nullptr;
std::vector<Row> rows;
HWND list_window = nullptr;
HFONT list_font = nullptr;
int chats = 0;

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
    const int top = LIST_TOP + static_cast<int>(i) * ROW_HEIGHT - offset.y;
    TextOutW(dc, NAME_LEFT - offset.x, top + 14, rows[i].name.c_str(),
             static_cast<int>(rows[i].name.size()));
    SelectObject(dc, avatar);
    Ellipse(dc, 72 - offset.x, top + 12, 72 + 47 - offset.x, top + 12 + 47);
    SelectObject(dc, badge);
    if (rows[i].unread) {
      // LINE's badge: an 18-pixel green pill 12 pixels left of the list's edge, in the row's lower
      // half, with its white count.
      const int right = width - 12 - offset.x;
      RoundRect(dc, right - 24, top + 38, right + 1, top + 57, 18, 18);
      RECT label{right - 13, top + 42, right - 11, top + 52};
      FillRect(dc, &label, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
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
                          640 + 40 * chats, 60 + 40 * chats, 400, 600, true);
  ++chats;
  return chat;
}

// A double-click at client height y: the row there opens its chat (or brings it forward) and reads.
void open_row(HWND window, int y) {
  const int row = (y + client_offset(window).y - LIST_TOP) / ROW_HEIGHT;
  if (y + client_offset(window).y < LIST_TOP || row >= static_cast<int>(rows.size())) return;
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
        MoveWindow(edit, 10, client.bottom - INPUT_BOTTOM_GAP - INPUT_HEIGHT, client.right - 20,
                   INPUT_HEIGHT, TRUE);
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
  list_font = CreateFontW(-17, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                          DEFAULT_PITCH, L"Noto Sans CJK TC");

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
    } else if (option == L"--row") {
      const auto colon = value.rfind(L":unread");
      const bool unread = colon != std::wstring::npos && colon + 7 == value.size();
      rows.push_back({unread ? value.substr(0, colon) : value, unread});
      ++i;
    } else if (option == L"--main") {
      HWND main = open_window(instance, value, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 40, width,
                              height, false);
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
