// Clipboard text as CF_UNICODETEXT.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/facilities.h"
#include "platform/win32/text.h"

namespace pemble {

namespace {

constexpr int OPEN_ATTEMPTS = 20;
constexpr auto OPEN_RETRY_PAUSE = std::chrono::milliseconds(10);

// Another program may hold the clipboard open for a moment; try again briefly.
class OpenClipboardScope {
 public:
  explicit OpenClipboardScope(HWND owner) {
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
      if (OpenClipboard(owner)) return;
      std::this_thread::sleep_for(OPEN_RETRY_PAUSE);
    }
    throw PlatformError("the clipboard is busy");
  }
  ~OpenClipboardScope() { CloseClipboard(); }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
};

// Setting data needs an owner window: with none, EmptyClipboard leaves no owner and
// SetClipboardData fails. The window lives only while the clipboard is open, because the calling
// thread pumps no messages and the system sends clipboard messages to an owner (another program's
// EmptyClipboard would wait for this thread otherwise).
class TransientOwner {
 public:
  TransientOwner()
      : window_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr)) {
    if (window_ == nullptr) throw PlatformError("cannot create the clipboard owner window");
  }
  ~TransientOwner() { DestroyWindow(window_); }
  TransientOwner(const TransientOwner&) = delete;
  TransientOwner& operator=(const TransientOwner&) = delete;
  HWND get() const { return window_; }

 private:
  HWND window_;
};

class Win32Clipboard final : public ClipboardFacility {
 public:
  std::string paste() override {
    OpenClipboardScope open(nullptr);
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr) return {};
    const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
    if (text == nullptr) return {};
    const std::size_t limit = GlobalSize(data) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < limit && text[length] != L'\0') ++length;
    std::string utf8 = win32::to_utf8(std::wstring_view(text, length));
    GlobalUnlock(data);
    return utf8;
  }

  void copy(const std::string& text) override {
    const std::wstring wide = win32::to_wide(text);
    TransientOwner owner;
    OpenClipboardScope open(owner.get());
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr) throw PlatformError("out of memory for the clipboard");
    void* target = GlobalLock(memory);
    if (target == nullptr) {
      GlobalFree(memory);
      throw PlatformError("out of memory for the clipboard");
    }
    std::memcpy(target, wide.c_str(), bytes);
    GlobalUnlock(memory);
    if (!EmptyClipboard() || SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
      GlobalFree(memory);
      throw PlatformError("cannot put text on the clipboard");
    }
  }
};

}  // namespace

std::unique_ptr<ClipboardFacility> make_clipboard_facility() {
  return std::make_unique<Win32Clipboard>();
}

}  // namespace pemble
