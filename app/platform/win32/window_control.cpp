// Window control over user32, kernel32 and shcore.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "platform/facilities.h"
#include "platform/win32/text.h"

namespace pemble {

static_assert(SW_RESTORE == 9 && WM_CLOSE == 16 && PROCESS_QUERY_LIMITED_INFORMATION == 0x1000);

namespace {

// Counted in wide characters, not bytes: it sizes the path buffer and is passed as that buffer's
// capacity.
constexpr DWORD IMAGE_PATH_CAPACITY = 32768;
constexpr int PROCESS_PER_MONITOR_DPI_AWARE = 2;

// A record without a handle gives a null window.
HWND to_hwnd(const WindowRecord& window) {
  return reinterpret_cast<HWND>(static_cast<std::intptr_t>(window.handle.value_or(0)));
}

// 0 means no thread; activate_window then skips the attachment.
DWORD thread_of(HWND window) {
  return window != nullptr ? GetWindowThreadProcessId(window, nullptr) : 0;
}

// Called by EnumWindows for each top-level window, with the address of enumerate_line_windows'
// vector. Every path returns TRUE, since FALSE would end the enumeration and drop the windows
// still to come.
BOOL CALLBACK visit_window(HWND window, LPARAM list_address) {
  auto& windows = *reinterpret_cast<std::vector<WindowRecord>*>(list_address);
  if (!IsWindowVisible(window)) return TRUE;
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return TRUE;
  // The extra character holds the terminator. The resize then keeps only what was copied, which
  // may be shorter than the length announced.
  std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
  title.resize(static_cast<std::size_t>(GetWindowTextW(window, title.data(), length + 1)));
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  // This test opens the process, so it comes after the cheaper ones. A process that cannot be
  // opened yields an empty name and its window is left out.
  if (!win32::same_text_ignoring_case(win32::_process_image_name(process_id), L"line.exe"))
    return TRUE;
  RECT rect;
  if (!GetWindowRect(window, &rect)) return TRUE;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return TRUE;
  // A title of white space alone passes the length test above and is listed with an empty name.
  windows.push_back(WindowRecord{static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(window)),
                                 win32::to_utf8(win32::strip_spaces(title)), rect.left, rect.top,
                                 width, height});
  return TRUE;
}

}  // namespace

namespace win32 {

std::wstring _process_image_name(DWORD process_id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return {};
  std::wstring name;
  try {
    std::wstring path(IMAGE_PATH_CAPACITY, L'\0');
    // In: the buffer's capacity. Out: the characters written without the terminator, so the resize
    // cuts the unused zeros.
    DWORD size = IMAGE_PATH_CAPACITY;
    if (QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
      path.resize(size);
      // For C:\Apps\LINE.exe the last separator is at index 7, and the name starts at 8.
      const auto slash = path.find_last_of(L"\\/");
      name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    }
  } catch (...) {
    // Catching here lets a failed allocation still reach CloseHandle; the caller sees an empty
    // name.
    name.clear();
  }
  CloseHandle(process);
  return name;
}

}  // namespace win32

void enable_dpi_awareness() {
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (auto set = reinterpret_cast<SetAwareness>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
      set(PROCESS_PER_MONITOR_DPI_AWARE);
      // The user32 fallback is for systems lacking the shcore function; the result of the call
      // above is not looked at.
      return;
    }
  }
  if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
    using SetAware = BOOL(WINAPI*)();
    if (auto set = reinterpret_cast<SetAware>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware")))) {
      set();
    }
  }
}

std::optional<double> window_display_scale(const WindowRecord& record) {
  // GetDpiForWindow came with Windows 10's 1607 update: looked up, so that older systems run.
  using GetDpi = UINT(WINAPI*)(HWND);
  // Looked up once, on the first call; later calls reuse the pointer, or the null.
  static const auto get_dpi = [] {
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<GetDpi>(
                        reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")))
                  : nullptr;
  }();
  if (get_dpi == nullptr) return std::nullopt;
  const UINT dpi = get_dpi(to_hwnd(record));
  if (dpi == 0) return std::nullopt;
  // A window at 144 DPI gives 144 / 96 = 1.5.
  return static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI;
}

std::vector<WindowRecord> enumerate_line_windows() {
  std::vector<WindowRecord> windows;
  EnumWindows(visit_window, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

bool activate_window(const WindowRecord& record) {
  const HWND window = to_hwnd(record);
  // Taking the foreground does not restore a minimised window, so this comes first.
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  BringWindowToTop(window);
  if (SetForegroundWindow(window)) return true;

  // Windows refuses the foreground to a process that does not own it; sharing the input state of
  // the foreground thread and of LINE's thread for a moment lets the second attempt through.
  const DWORD foreground_thread = thread_of(GetForegroundWindow());
  const DWORD window_thread = thread_of(window);
  const DWORD own_thread = GetCurrentThreadId();
  bool attached_foreground = false;
  bool attached_window = false;
  // A thread cannot be attached to itself. The flags record which attachments succeeded, so that
  // only those are undone.
  if (foreground_thread != 0 && foreground_thread != own_thread) {
    attached_foreground = AttachThreadInput(own_thread, foreground_thread, TRUE) != 0;
  }
  if (window_thread != 0 && window_thread != own_thread) {
    attached_window = AttachThreadInput(own_thread, window_thread, TRUE) != 0;
  }
  BringWindowToTop(window);
  const bool foreground = SetForegroundWindow(window) != 0;
  // Detached whether or not the attempt succeeded; otherwise the threads would go on sharing input
  // state.
  if (attached_window) AttachThreadInput(own_thread, window_thread, FALSE);
  if (attached_foreground) AttachThreadInput(own_thread, foreground_thread, FALSE);
  return foreground;
}

// True means that the message was queued, not that the window has closed: its program handles
// WM_CLOSE later and may keep the window open.
bool close_window(const WindowRecord& record) {
  return PostMessageW(to_hwnd(record), WM_CLOSE, 0, 0) != 0;
}

}  // namespace pemble
