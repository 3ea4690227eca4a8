// Drives the Pemble panel from outside, as the tests under Wine need it:
//   panel_probe find [seconds]        waits for the panel; prints the window, then one line per
//                                      control: "control <class> <visible 0|1> <text>"
//   panel_probe click <text>           presses the button with that text (BM_CLICK)
//   panel_probe close                  the title bar's close button (WM_CLOSE)
//   panel_probe tray-click             a click on the tray icon, through the tray's message window
//   panel_probe tray-command <index>   chooses the tray menu's item with that index
//   panel_probe tray-restart           what a restarted taskbar does: its icons are gone, and it
//                                      broadcasts "TaskbarCreated" to the top-level windows
//   panel_probe tray-shown             whether the notification area holds the tray's icon
//   panel_probe dialog [seconds]       waits for a message box titled "Pemble", prints its texts
//                                      ("text <text>") and presses its OK button
//   panel_probe record <file> <args>   a stand-in browser: appends its arguments to the file
// Exits 0 on success, 1 when the window or the control is not there.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const wchar_t* PANEL_CLASS = L"PemblePanelWindow";
constexpr const wchar_t* TRAY_CLASS = L"PembleTrayWindow";
constexpr UINT TRAY_CALLBACK = WM_APP + 1;
constexpr UINT TRAY_FIRST_COMMAND = 100;

std::string utf8(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

void print(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

std::wstring window_text(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

HWND find_panel(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (HWND panel = FindWindowW(PANEL_CLASS, L"Pemble")) return panel;
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

std::vector<HWND> controls(HWND panel) {
  std::vector<HWND> found;
  EnumChildWindows(
      panel,
      [](HWND child, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

int find(int seconds) {
  HWND panel = find_panel(seconds);
  if (panel == nullptr) return 1;
  RECT rect{};
  GetWindowRect(panel, &rect);
  print("window " + std::to_string(IsWindowVisible(panel) ? 1 : 0) + " " + std::to_string(rect.left) + " " +
        std::to_string(rect.top) + " " + std::to_string(rect.right - rect.left) + " " +
        std::to_string(rect.bottom - rect.top));
  for (HWND control : controls(panel)) {
    wchar_t name[64] = {};
    GetClassNameW(control, name, 64);
    print("control " + utf8(name) + " " + std::to_string(IsWindowVisible(control) ? 1 : 0) + " " +
          utf8(window_text(control)));
  }
  return 0;
}

int click(const std::wstring& text) {
  HWND panel = find_panel(5);
  if (panel == nullptr) return 1;
  for (HWND control : controls(panel)) {
    wchar_t name[64] = {};
    GetClassNameW(control, name, 64);
    if (lstrcmpiW(name, L"Button") == 0 && window_text(control) == text) {
      PostMessageW(control, BM_CLICK, 0, 0);
      return 0;
    }
  }
  return 1;
}

int dialog(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  HWND box = nullptr;
  while ((box = FindWindowW(L"#32770", L"Pemble")) == nullptr) {
    if (std::chrono::steady_clock::now() >= deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (HWND control : controls(box)) {
    wchar_t name[64] = {};
    GetClassNameW(control, name, 64);
    if (lstrcmpiW(name, L"Static") == 0 && GetWindowTextLengthW(control) > 0) {
      print("text " + utf8(window_text(control)));
    }
  }
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  return 0;
}

HWND find_tray() { return FindWindowW(TRAY_CLASS, nullptr); }

// The notification area's entry of the tray's icon (the tray adds it with identifier 1).
NOTIFYICONDATAW tray_icon(HWND tray) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = tray;
  data.uID = 1;
  return data;
}

int tray_restart() {
  HWND tray = find_tray();
  if (tray == nullptr) return 1;
  NOTIFYICONDATAW data = tray_icon(tray);
  if (!Shell_NotifyIconW(NIM_DELETE, &data)) return 1;
  const UINT created = RegisterWindowMessageW(L"TaskbarCreated");
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(HWND_BROADCAST, created, 0, 0, SMTO_ABORTIFHUNG, 5000, &result) ? 0 : 1;
}

// Changing nothing but the tip succeeds only while the icon is there.
int tray_shown() {
  HWND tray = find_tray();
  if (tray == nullptr) return 1;
  NOTIFYICONDATAW data = tray_icon(tray);
  data.uFlags = NIF_TIP;
  lstrcpynW(data.szTip, L"Pemble", static_cast<int>(std::size(data.szTip)));
  return Shell_NotifyIconW(NIM_MODIFY, &data) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"find") return find(argc > 2 ? _wtoi(argv[2]) : 30);
  if (command == L"click" && argc > 2) return click(argv[2]);
  if (command == L"dialog") return dialog(argc > 2 ? _wtoi(argv[2]) : 30);
  if (command == L"close") {
    HWND panel = find_panel(5);
    return panel != nullptr && PostMessageW(panel, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  if (command == L"tray-click") {
    HWND tray = find_tray();
    return tray != nullptr && PostMessageW(tray, TRAY_CALLBACK, 1, WM_LBUTTONUP) ? 0 : 1;
  }
  if (command == L"tray-command" && argc > 2) {
    HWND tray = find_tray();
    return tray != nullptr &&
                   PostMessageW(tray, WM_COMMAND, TRAY_FIRST_COMMAND + static_cast<UINT>(_wtoi(argv[2])), 0)
               ? 0
               : 1;
  }
  if (command == L"tray-restart") return tray_restart();
  if (command == L"tray-shown") return tray_shown();
  if (command == L"record" && argc > 2) {
    HANDLE file = CreateFileW(argv[2], FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    for (int i = 3; i < argc; ++i) {
      const std::string line = utf8(argv[i]) + "\n";
      DWORD written = 0;
      WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    CloseHandle(file);
    return 0;
  }
  print("usage: panel_probe find|click|close|tray-click|tray-command|tray-restart|tray-shown|record ...");
  return 2;
}
