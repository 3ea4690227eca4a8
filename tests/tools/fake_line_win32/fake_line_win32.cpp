// A tiny Win32 stand-in for the LINE desktop client, built as line.exe for the Wine tests.
//
//   line.exe --report FILE [--size WxH] [--main TITLE] [--chat TITLE]... [--untitled] [--zero
//   TITLE]
//            [--hidden TITLE]
//
// --main opens a main window painted in one colour (40, 160, 220); --chat opens a chat window
// painted (250, 230, 40) with a message input along its bottom that takes Ctrl+A, Backspace, Ctrl+V
// and Enter;
// --untitled, --zero and --hidden open windows that a LINE window listing must leave out. The
// program appends one line per event to the report file (UTF-8): "ready", "sent TITLE<TAB>TEXT",
// "closed TITLE". It ends when its last window is closed.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

constexpr COLORREF MAIN_COLOUR = RGB(40, 160, 220);
constexpr COLORREF CHAT_COLOUR = RGB(250, 230, 40);
constexpr int INPUT_HEIGHT = 100;
constexpr int INPUT_BOTTOM_GAP = 40;

std::wstring report_path;
int open_windows = 0;
WNDPROC edit_procedure = nullptr;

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
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(window, &client);
      HBRUSH brush = CreateSolidBrush(GetDlgItem(window, 1) != nullptr ? CHAT_COLOUR : MAIN_COLOUR);
      FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
      DeleteObject(brush);
      return 1;
    }
    case WM_CLOSE:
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

  int width = 520;
  int height = 820;
  int chats = 0;
  for (int i = 1; i < count; ++i) {
    const std::wstring option = args[i];
    const std::wstring value = i + 1 < count ? args[i + 1] : L"";
    if (option == L"--report") {
      report_path = value;
      ++i;
    } else if (option == L"--size") {
      swscanf(value.c_str(), L"%dx%d", &width, &height);
      ++i;
    } else if (option == L"--main") {
      open_window(instance, value, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 40, width, height, false);
      ++i;
    } else if (option == L"--chat") {
      open_window(instance, value, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 640 + 40 * chats,
                  60 + 40 * chats, 400, 600, true);
      ++chats;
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
