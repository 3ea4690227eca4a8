// Screen capture through GDI, written as an 8-bit RGB PNG by the Windows Imaging Component.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After <windows.h>, which it needs.
#include <wincodec.h>

#include <cstdint>
#include <string>

#include "platform/facilities.h"
#include "platform/win32/com.h"

namespace pemble {

namespace {

using win32::ComRef;
using win32::ComScope;

// Turns a failed HRESULT into a PlatformError naming the step and the code as eight hex digits.
// Success codes other than S_OK pass.
void check(HRESULT result, const char* step) {
  if (FAILED(result)) {
    char code[16];
    wsprintfA(code, "%08lx", static_cast<unsigned long>(result));
    throw PlatformError(std::string("screen capture failed at ") + step + " (0x" + code + ")");
  }
}

// Holds the GDI handles of one capture and frees whichever were obtained. The order matters: a
// bitmap still selected into a device context cannot be deleted, so the previous one is selected
// back first. The pixels at bits belong to the bitmap and go with it.
struct ScreenBitmap {
  HDC screen = nullptr;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  void* bits = nullptr;
  ~ScreenBitmap() {
    if (memory != nullptr && previous != nullptr) SelectObject(memory, previous);
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (memory != nullptr) DeleteDC(memory);
    if (screen != nullptr) ReleaseDC(nullptr, screen);
  }
};

// A 24-bit top-down bitmap of the size, selected into a memory device context of the screen's.
void make_bitmap(ScreenBitmap& shot, int width, int height) {
  shot.screen = GetDC(nullptr);
  if (shot.screen == nullptr) throw PlatformError("cannot read the screen");
  shot.memory = CreateCompatibleDC(shot.screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  shot.bitmap = CreateDIBSection(shot.screen, &info, DIB_RGB_COLORS, &shot.bits, nullptr, 0);
  if (shot.memory == nullptr || shot.bitmap == nullptr)
    throw PlatformError("out of memory for a screenshot");
  shot.previous = SelectObject(shot.memory, shot.bitmap);
}

void write_png(const ScreenBitmap& shot, int width, int height,
               const std::filesystem::path& png_path) {
  GdiFlush();
  const UINT stride = static_cast<UINT>((width * 3 + 3) & ~3);

  ComScope com;
  ComRef<IWICImagingFactory> factory;
  check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out())),
        "creating the imaging factory");
  ComRef<IWICStream> stream;
  check(factory->CreateStream(stream.out()), "creating the file stream");
  check(stream->InitializeFromFilename(png_path.wstring().c_str(), GENERIC_WRITE),
        "opening the file");
  ComRef<IWICBitmapEncoder> encoder;
  check(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out()),
        "creating the PNG encoder");
  check(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), "starting the PNG file");
  ComRef<IWICBitmapFrameEncode> frame;
  ComRef<IPropertyBag2> properties;
  check(encoder->CreateNewFrame(frame.out(), properties.out()), "creating the image");
  check(frame->Initialize(properties.get()), "starting the image");
  check(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height)), "sizing the image");
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  check(frame->SetPixelFormat(&format), "choosing the pixel format");
  if (!IsEqualGUID(format, GUID_WICPixelFormat24bppBGR))
    throw PlatformError("the PNG encoder cannot write RGB");
  check(frame->WritePixels(static_cast<UINT>(height), stride, stride * static_cast<UINT>(height),
                           static_cast<BYTE*>(shot.bits)),
        "writing the pixels");
  check(frame->Commit(), "finishing the image");
  check(encoder->Commit(), "finishing the PNG file");
}

// Whether a visible window above this one in the Z order overlaps its rectangle.
bool covered(HWND window, const RECT& rect) {
  for (HWND above = GetWindow(window, GW_HWNDPREV); above != nullptr;
       above = GetWindow(above, GW_HWNDPREV)) {
    RECT other{};
    RECT overlap{};
    if (IsWindowVisible(above) && !IsIconic(above) && GetWindowRect(above, &other) &&
        IntersectRect(&overlap, &rect, &other)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void capture_screen_rect(int left, int top, int width, int height,
                         const std::filesystem::path& png_path) {
  if (width <= 0 || height <= 0) throw PlatformError("cannot capture an empty screen rectangle");
  ScreenBitmap shot;
  make_bitmap(shot, width, height);
  // Parts of the rectangle off the screen stay black, as the new bitmap is.
  if (!BitBlt(shot.memory, 0, 0, width, height, shot.screen, left, top, SRCCOPY | CAPTUREBLT)) {
    throw PlatformError("cannot copy the screen");
  }
  write_png(shot, width, height, png_path);
}

void capture_window(const WindowRecord& window, const std::filesystem::path& png_path) {
  // PW_RENDERFULLCONTENT (Windows 8.1): the window's content as the compositor holds it.
  constexpr UINT RENDER_FULL_CONTENT = 2;
  const HWND handle =
      window.handle ? reinterpret_cast<HWND>(static_cast<std::intptr_t>(*window.handle)) : nullptr;
  RECT rect{};
  if (handle != nullptr && window.width > 0 && window.height > 0 && IsWindow(handle) &&
      !IsIconic(handle) && GetWindowRect(handle, &rect) && covered(handle, rect)) {
    ScreenBitmap shot;
    make_bitmap(shot, window.width, window.height);
    if (PrintWindow(handle, shot.memory, RENDER_FULL_CONTENT)) {
      write_png(shot, window.width, window.height, png_path);
      return;
    }
  }
  capture_screen_rect(window.x, window.y, window.width, window.height, png_path);
}

}  // namespace pemble
