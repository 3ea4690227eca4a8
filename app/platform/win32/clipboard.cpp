// The clipboard: text as CF_UNICODETEXT, and every format held in global memory saved and put back
// around a send.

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

// Formats whose data is a GDI or other handle rather than global memory, and the owner's private
// formats: they cannot be copied byte for byte. Windows synthesises CF_DIB from CF_BITMAP (and the
// enhanced metafile's neighbours likewise), so a saved image survives through its DIB.
bool copyable_format(UINT format) {
  switch (format) {
    case CF_BITMAP:
    case CF_METAFILEPICT:
    case CF_PALETTE:
    case CF_ENHMETAFILE:
    case CF_OWNERDISPLAY:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE:
      return false;
    default:
      break;
  }
  if (format >= CF_PRIVATEFIRST && format <= CF_PRIVATELAST) return false;
  if (format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST) return false;
  return true;
}

std::string format_name(UINT format) {
  wchar_t name[256];
  const int length = GetClipboardFormatNameW(format, name, 256);
  if (length <= 0) return {};
  return win32::to_utf8(std::wstring_view(name, static_cast<std::size_t>(length)));
}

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

  ClipboardContents save() override {
    ClipboardContents contents;
    OpenClipboardScope open(nullptr);
    for (UINT format = EnumClipboardFormats(0); format != 0;
         format = EnumClipboardFormats(format)) {
      if (!copyable_format(format)) continue;
      HANDLE data = GetClipboardData(format);
      if (data == nullptr) continue;
      const SIZE_T size = GlobalSize(data);
      const void* bytes = GlobalLock(data);
      if (bytes == nullptr) continue;
      ClipboardContents::Item item;
      item.id = format;
      item.format = format_name(format);
      item.data.assign(static_cast<const char*>(bytes), size);
      GlobalUnlock(data);
      contents.items.push_back(std::move(item));
    }
    return contents;
  }

  void restore(const ClipboardContents& contents) override {
    TransientOwner owner;
    OpenClipboardScope open(owner.get());
    if (!EmptyClipboard()) throw PlatformError("cannot empty the clipboard");
    for (const ClipboardContents::Item& item : contents.items) {
      // A registered format is found again by its name; a standard one has none.
      UINT format = item.id;
      if (!item.format.empty())
        format = RegisterClipboardFormatW(win32::to_wide(item.format).c_str());
      if (format == 0) continue;
      HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, item.data.empty() ? 1 : item.data.size());
      if (memory == nullptr) throw PlatformError("out of memory for the clipboard");
      void* target = GlobalLock(memory);
      if (target == nullptr) {
        GlobalFree(memory);
        throw PlatformError("out of memory for the clipboard");
      }
      if (!item.data.empty()) std::memcpy(target, item.data.data(), item.data.size());
      GlobalUnlock(memory);
      if (SetClipboardData(format, memory) == nullptr) GlobalFree(memory);
    }
  }
};

}  // namespace

std::unique_ptr<ClipboardFacility> make_clipboard_facility() {
  return std::make_unique<Win32Clipboard>();
}

}  // namespace pemble
