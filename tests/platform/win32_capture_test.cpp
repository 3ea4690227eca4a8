// The Win32 window capture under Wine: a window that another covers is drawn through PrintWindow,
// while the screen shows the cover.

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "common/temp_dir.h"
#include "platform/facilities.h"
#include "vision/images.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;

constexpr COLORREF PAINTED = RGB(255, 0, 255);

void paint(HWND window, HDC dc) {
  RECT rect{};
  GetClientRect(window, &rect);
  HBRUSH brush = CreateSolidBrush(PAINTED);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

LRESULT CALLBACK painted_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    paint(window, dc);
    EndPaint(window, &ps);
    return 0;
  }
  if (message == WM_PRINTCLIENT) {
    paint(window, reinterpret_cast<HDC>(wparam));
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_window(const wchar_t* class_name, WNDPROC procedure, HBRUSH background, int x, int y,
                 int width, int height) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name;
  window_class.hbrBackground = background;
  RegisterClassW(&window_class);
  // Each new window comes above the ones before it.
  HWND window = CreateWindowExW(0, class_name, L"",
                                WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  UpdateWindow(window);
  return window;
}

void pump(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    std::this_thread::sleep_for(10ms);
  }
}

TEST(Win32WindowCapture, ACoveredWindowIsDrawnThroughPrintWindow) {
  HWND painted = make_window(L"PemblePainted", painted_window, nullptr, 100, 100, 200, 150);
  ASSERT_NE(painted, nullptr);
  HWND cover = make_window(L"PembleCover", DefWindowProcW,
                           static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), 80, 80, 260, 200);
  ASSERT_NE(cover, nullptr);
  pump(300ms);
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(painted, &rect));
  WindowRecord record;
  record.handle = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(painted));
  record.name = "painted";
  record.x = rect.left;
  record.y = rect.top;
  record.width = rect.right - rect.left;
  record.height = rect.bottom - rect.top;
  test::TempDir dir("pemble-capture");
  const auto own = dir.path() / "own.png";
  const auto screen = dir.path() / "screen.png";
  capture_screen_rect(record.x, record.y, record.width, record.height, screen);
  EXPECT_EQ(Image::read_png(screen).pixel(20, 20), (Rgb{0, 0, 0})) << "the screen shows the cover";
  capture_window(record, own);
  const Image image = Image::read_png(own);
  EXPECT_EQ(image.width(), record.width);
  EXPECT_EQ(image.height(), record.height);
  EXPECT_EQ(image.pixel(20, 20), (Rgb{255, 0, 255}));

  // Uncovered, the screen's own pixels.
  DestroyWindow(cover);
  pump(300ms);
  capture_window(record, own);
  EXPECT_EQ(Image::read_png(own).pixel(20, 20), (Rgb{255, 0, 255}));
  DestroyWindow(painted);
}

}  // namespace
}  // namespace pemble

#endif
