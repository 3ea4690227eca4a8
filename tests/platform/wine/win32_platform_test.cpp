// The Win32 facilities on real windows under Wine: a stand-in line.exe (built beside this program)
// opens the windows that each test needs.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After <windows.h>, which it needs.
#include <wincodec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/facilities.h"
#include "platform/win32/text.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;

// The result has no trailing separator, so callers add their own before a file name.
std::wstring own_directory() {
  std::wstring path(MAX_PATH, L'\0');
  // GetModuleFileNameW returns the number of characters it wrote; resizing to that drops the
  // unused zeros, which would otherwise stay inside the string and end up in later paths.
  path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
  return path.substr(0, path.find_last_of(L"\\/"));
}

// Gives a name at which nothing exists. With 0 as its number, GetTempFileNameW creates an empty
// file to find a unique name; that file is deleted so that a caller can create a directory there
// (copy_as) or leave the file to another process (FakeLine's report).
std::wstring temp_file(const wchar_t* prefix) {
  wchar_t directory[MAX_PATH];
  GetTempPathW(MAX_PATH, directory);
  wchar_t name[MAX_PATH];
  GetTempFileNameW(directory, prefix, 0, name);
  DeleteFileW(name);
  return name;
}

// Polls on the calling thread, so conditions may capture the test's locals by reference. It
// returns at the first success, so a long timeout costs time only when the condition fails.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last check after the deadline: the condition may have come true during the final sleep,
  // and even a zero timeout gets one try.
  return condition();
}

std::vector<std::string> lines_of(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Compares whole lines, byte for byte, and reads the file again at each call, so polling sees what
// the other process has added since.
bool has_line(const std::wstring& path, const std::string& wanted) {
  const auto lines = lines_of(path);
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// Enumerates afresh at each call, so the record is a snapshot: its position and handle do not
// follow the window afterwards. If several windows share the name, the first one listed is
// returned.
std::optional<WindowRecord> listed(const std::string& name) {
  for (auto& window : enumerate_line_windows()) {
    if (window.name == name) return window;
  }
  return std::nullopt;
}

// A record without a handle becomes a null HWND. Going through intptr_t brings the integer to
// pointer width before the cast.
HWND hwnd_of(const WindowRecord& window) {
  return reinterpret_cast<HWND>(static_cast<std::intptr_t>(window.handle.value_or(0)));
}

// One run of the stand-in LINE program, ended with the test.
class FakeLine {
 public:
  FakeLine(const std::wstring& program, const std::wstring& arguments)
      : report_(temp_file(L"rep")) {
    // The string must not be const: CreateProcessW may write into its command-line buffer. Both
    // paths are quoted because they may contain spaces, while the arguments are passed on as they
    // are.
    std::wstring command = L"\"" + program + L"\" --report \"" + report_ + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process_)) {
      ADD_FAILURE() << "cannot start " << win32::to_utf8(program);
      return;
    }
    EXPECT_TRUE(eventually([&] { return has_line(report_, "ready"); }, 60s))
        << "the stand-in never got ready";
    // "ready" is only a line in a file; this also waits, for up to five seconds, until the process
    // has no input pending and is waiting for more.
    WaitForInputIdle(process_.hProcess, 5000);
  }
  ~FakeLine() {
    // The handle is still null when CreateProcessW failed; then there is only the report name to
    // clean up.
    if (process_.hProcess != nullptr) {
      TerminateProcess(process_.hProcess, 0);
      // TerminateProcess only starts the ending. Until the process is gone it may hold the report
      // open, and deleting the file below could fail.
      WaitForSingleObject(process_.hProcess, 5000);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    DeleteFileW(report_.c_str());
  }
  const std::wstring& report() const { return report_; }

 private:
  std::wstring report_;
  // Zeroed at the start, so that a null hProcess tells the destructor that no process was started.
  PROCESS_INFORMATION process_{};
};

std::wstring fake_line_program() { return own_directory() + L"\\line.exe"; }

// The stand-in copied under another image name.
std::wstring copy_as(const std::wstring& file_name) {
  // Each copy gets a directory of its own, so LINE.EXE and Line.exe can exist together although
  // Windows file names ignore letter case.
  const std::wstring directory = temp_file(L"img");
  CreateDirectoryW(directory.c_str(), nullptr);
  const std::wstring target = directory + L"\\" + file_name;
  EXPECT_TRUE(CopyFileW(fake_line_program().c_str(), target.c_str(), FALSE))
      << win32::to_utf8(target);
  return target;
}

TEST(Win32WindowControl, ListsTitledSizedVisibleWindowsOfLineExeOnly) {
  // Of these windows only "LINE", with the spaces around its title trimmed, and "Amy" are expected
  // in the list; the untitled, zero-sized and hidden ones are not.
  FakeLine line(fake_line_program(),
                L"--main \"  LINE  \" --chat Amy --untitled --zero Zero --hidden Hidden");
  // Image names match in any letter case, so these two are listed, but only as whole names:
  // lineapp.exe is not.
  FakeLine upper(copy_as(L"LINE.EXE"), L"--chat Upper");
  FakeLine mixed(copy_as(L"Line.exe"), L"--chat Mixed");
  FakeLine other(copy_as(L"lineapp.exe"), L"--chat Other");
  // A window titled LINE of another program.
  HWND foreign = CreateWindowExW(0, L"STATIC", L"LINE", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
                                 500, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(foreign, nullptr);

  // A multiset, so that a window listed twice would make the comparison fail.
  std::multiset<std::string> names;
  ASSERT_TRUE(eventually([&] {
    // The lambda runs again at each poll; without clearing, names from earlier rounds would add up
    // to four too soon.
    names.clear();
    for (const auto& window : enumerate_line_windows()) names.insert(window.name);
    return names.size() >= 4;
  }));
  EXPECT_EQ(names, (std::multiset<std::string>{"Amy", "LINE", "Mixed", "Upper"}));

  const auto main = listed("LINE");
  ASSERT_TRUE(main);
  RECT rect;
  // The record holds a size, GetWindowRect two corners: a window from x 100 to x 500 has a width
  // of 400.
  ASSERT_TRUE(GetWindowRect(hwnd_of(*main), &rect));
  EXPECT_EQ(main->x, rect.left);
  EXPECT_EQ(main->y, rect.top);
  EXPECT_EQ(main->width, rect.right - rect.left);
  EXPECT_EQ(main->height, rect.bottom - rect.top);
  DestroyWindow(foreign);
}

TEST(Win32WindowControl, ActivatesWindowsAndRestoresMinimisedOnes) {
  FakeLine line(fake_line_program(), L"--main LINE --chat Amy");
  ASSERT_TRUE(eventually([] { return listed("LINE") && listed("Amy"); }));
  const auto main = *listed("LINE");
  const auto chat = *listed("Amy");

  EXPECT_TRUE(activate_window(chat));
  // The foreground window may change a little after the call returns, so it is polled rather than
  // read once.
  EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == hwnd_of(chat); }, 3s));

  ShowWindow(hwnd_of(main), SW_MINIMIZE);
  ASSERT_TRUE(eventually([&] { return IsIconic(hwnd_of(main)) != 0; }, 3s));
  // Under Wine the window manager learns of the minimising a moment later and would minimise the
  // window again after a restore that came first; a real LINE window has long been minimised.
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(activate_window(main));
  EXPECT_TRUE(eventually(
      [&] { return !IsIconic(hwnd_of(main)) && GetForegroundWindow() == hwnd_of(main); }, 3s))
      << "iconic " << IsIconic(hwnd_of(main)) << ", foreground is the main window "
      << (GetForegroundWindow() == hwnd_of(main));
}

TEST(Win32WindowControl, CloseWindowPostsWmCloseAndFailsForAGoneWindow) {
  FakeLine line(fake_line_program(), L"--main LINE --chat Amy --chat Bob");
  ASSERT_TRUE(eventually([] { return listed("Bob").has_value(); }));
  // This copy keeps the handle after the window has left the list; the last checks need it.
  const auto bob = *listed("Bob");

  EXPECT_TRUE(close_window(bob));
  EXPECT_TRUE(eventually([&] { return has_line(line.report(), "closed Bob"); }));
  EXPECT_TRUE(eventually([] { return !listed("Bob"); }));
  // Closing one window must leave the others of the same process open.
  EXPECT_TRUE(listed("Amy"));
  // The window leaves the list as it hides, a moment before it is destroyed: until then a message
  // can still be posted to it.
  ASSERT_TRUE(eventually([&] { return IsWindow(hwnd_of(bob)) == 0; }));
  EXPECT_FALSE(close_window(bob));
}

TEST(Win32Clipboard, RoundTripsUnicodeText) {
  auto clipboard = make_clipboard_facility();
  // The emoji lies outside the basic plane and takes two UTF-16 units, the empty string must come
  // back as text too, and the line break must not be changed or doubled.
  for (const std::string text : {"héllo 世界 こんにちは 👋", "", "line one\r\nline two"}) {
    SCOPED_TRACE(text);
    clipboard->copy(text);
    EXPECT_EQ(clipboard->paste(), text);
  }
  // Another user of the clipboard sees the same text.
  clipboard->copy("shared");
  // A second facility has no memory of the first one's copy, so the text must come from the system
  // clipboard itself.
  EXPECT_EQ(make_clipboard_facility()->paste(), "shared");
}

TEST(Win32Clipboard, SavesEveryCopyableFormatAndPutsItBackButTakesOnlyUnicodeTextForText) {
  auto clipboard = make_clipboard_facility();
  // What a picture copied elsewhere leaves: a registered image format, no text at all.
  const std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, '\x42');
  clipboard->restore({{{"PNG", 0, "", 8, image}}});
  EXPECT_EQ(clipboard->paste(), "") << "an image is never text";
  const ClipboardContents saved = clipboard->save();
  ASSERT_EQ(saved.items.size(), 1u);
  EXPECT_EQ(saved.items[0].format, "PNG");
  // Only the beginning is compared: the size Windows reports for a block of global memory can be
  // larger than the size asked for, so the saved data may be longer than the image.
  EXPECT_TRUE(saved.items[0].data.starts_with(image));

  // A send puts its text there; afterwards the picture is back and the text gone.
  clipboard->copy("回覆");
  EXPECT_EQ(make_clipboard_facility()->paste(), "回覆");
  clipboard->restore(saved);
  EXPECT_EQ(make_clipboard_facility()->paste(), "");
  const ClipboardContents again = make_clipboard_facility()->save();
  // A single item again means that the reply's text formats were removed and not left beside the
  // picture.
  ASSERT_EQ(again.items.size(), 1u);
  EXPECT_TRUE(again.items[0].data.starts_with(image));

  // Text and its formats survive the same way.
  clipboard->copy("user's own text");
  // The number of items is not checked here, since Windows can offer one text in several formats;
  // what counts is that the text returns.
  const ClipboardContents text = clipboard->save();
  clipboard->copy("reply");
  clipboard->restore(text);
  EXPECT_EQ(clipboard->paste(), "user's own text");
}

TEST(Win32Input, PastesAndSendsIntoTheChatInput) {
  FakeLine line(fake_line_program(), L"--main LINE --chat Amy");
  ASSERT_TRUE(eventually([] { return listed("Amy").has_value(); }));
  const auto chat = *listed("Amy");
  // A draft already in the input is cleared before the paste.
  HWND input = FindWindowExW(hwnd_of(chat), nullptr, L"EDIT", nullptr);
  ASSERT_NE(input, nullptr);
  // SendMessageW returns after the other process has handled the message, so the draft is in place
  // before any key is sent.
  SendMessageW(input, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"old draft"));

  auto mouse = make_input_facility();
  auto clipboard = make_clipboard_facility();
  const std::string reply = "好的，我等一下再匯款 OK";
  // Simulated keys go to whatever window has the focus, so the chat must be in front before the
  // input starts.
  ASSERT_TRUE(activate_window(chat));
  std::this_thread::sleep_for(300ms);
  const ScreenPoint point = message_input_point(chat);
  // Starts away from the target, so that the second move has a distance to cover before the exact
  // pixel is checked.
  mouse->move_to(point.x - 100, point.y - 100, 0);
  mouse->move_to(point.x, point.y, 0.2);
  POINT cursor{};
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, point.x);
  EXPECT_EQ(cursor.y, point.y);
  // The click gives the edit field the focus; the keys that follow depend on it.
  mouse->click(point.x, point.y);
  std::this_thread::sleep_for(200ms);
  mouse->hotkey({"ctrl", "a"});
  mouse->press("backspace");
  clipboard->copy(reply);
  mouse->hotkey({"ctrl", "v"});
  // The other process reads the clipboard when it handles the paste; Enter must not overtake it.
  std::this_thread::sleep_for(200ms);
  mouse->press("enter");
  // The whole line must match, so a remainder of "old draft" before or after the reply would fail
  // the test.
  EXPECT_TRUE(eventually([&] { return has_line(line.report(), "sent Amy\t" + reply); }, 5s))
      << "report:\n"
      << [&] {
           std::string all;
           for (const auto& l : lines_of(line.report())) all += l + "\n";
           return all;
         }();
  mouse->scroll(-2000);  // wheel units go through as they are
  EXPECT_THROW(mouse->press("no-such-key"), PlatformError);
}

// The numbers are read from the file's own header, the pixels come from the Windows decoder. An
// empty bgr means that the file was too short or could not be decoded; tests must check for that
// before they call pixel().
struct Png {
  int width = 0;
  int height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  std::vector<BYTE> bgr;  // decoded rows, 3 bytes a pixel
};

Png read_png(const std::wstring& path) {
  Png png;
  std::ifstream file(path.c_str(), std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  // The 8 bytes of PNG signature and the 25 of the header chunk make 33; with fewer, the reads
  // below would run past the end.
  if (bytes.size() < 33) return png;
  // PNG stores numbers with the highest byte first: 00 00 03 20 gives 3 * 256 + 32 = 800.
  auto be32 = [&](std::size_t at) {
    return static_cast<int>((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) |
                            bytes[at + 3]);
  };
  png.width = be32(16);
  png.height = be32(20);
  png.bit_depth = bytes[24];
  png.colour_type = bytes[25];

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  // Each step needs the object made by the one before, and && stops at the first failure, leaving
  // bgr empty.
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                   WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) &&
      SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone,
                                      nullptr, 0, WICBitmapPaletteTypeCustom))) {
    png.bgr.resize(static_cast<std::size_t>(png.width) * png.height * 3);
    // The row length is exactly width * 3, without padding; pixel() computes its offsets on that
    // basis.
    converter->CopyPixels(nullptr, static_cast<UINT>(png.width * 3),
                          static_cast<UINT>(png.bgr.size()), png.bgr.data());
  }
  // Pointers of steps that were not reached are still null. The objects are released in the
  // reverse order of their creation.
  if (converter) converter->Release();
  if (frame) frame->Release();
  if (decoder) decoder->Release();
  if (factory) factory->Release();
  return png;
}

// The caller must make sure that bgr is filled and x and y lie inside. With a width of 400, pixel
// (10, 50) starts at byte (50 * 400 + 10) * 3 = 60030, blue first, hence the reversed reading.
COLORREF pixel(const Png& png, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * png.width + x) * 3;
  return RGB(png.bgr[at + 2], png.bgr[at + 1], png.bgr[at]);
}

TEST(Win32Capture, WritesTheRectangleAsAnRgbPng) {
  FakeLine line(fake_line_program(), L"--main LINE");
  ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }));
  const auto main = *listed("LINE");
  // The capture copies what the screen shows, so the window must be in front and have had time to
  // paint.
  ASSERT_TRUE(activate_window(main));
  std::this_thread::sleep_for(500ms);

  const std::wstring path = temp_file(L"png") + L".png";
  capture_screen_rect(main.x, main.y, main.width, main.height, path);
  Png png = read_png(path);
  EXPECT_EQ(png.width, main.width);
  EXPECT_EQ(png.height, main.height);
  EXPECT_EQ(png.bit_depth, 8);
  EXPECT_EQ(png.colour_type, 2);  // RGB, no alpha
  ASSERT_FALSE(png.bgr.empty());
  // The three channels differ, so red and blue swapped would show.
  EXPECT_EQ(pixel(png, png.width / 2, png.height / 2), RGB(40, 160, 220));

  // A rectangle reaching off the screen: the part outside comes out black.
  const int left = -50;
  // Runs from x = -50 to 100 pixels past the window's left edge: with main.x at 0 the width is
  // 150. Column 10 is then screen x = -40, which is outside as long as no monitor lies to the
  // left.
  capture_screen_rect(left, main.y, 100 + main.x - left, 100, path);
  png = read_png(path);
  EXPECT_EQ(png.width, 100 + main.x - left);
  ASSERT_FALSE(png.bgr.empty());
  EXPECT_EQ(pixel(png, 10, 50), RGB(0, 0, 0));
  DeleteFileW(path.c_str());
  EXPECT_THROW(capture_screen_rect(0, 0, 0, 10, path), PlatformError);
}

}  // namespace
}  // namespace pemble
