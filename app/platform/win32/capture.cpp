// Screen capture through GDI, written as an 8-bit RGB PNG by the Windows Imaging Component.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After <windows.h>, which it needs.
#include <wincodec.h>

#include <string>

#include "platform/facilities.h"
#include "platform/win32/com.h"

namespace pemble {

namespace {

using win32::ComRef;
using win32::ComScope;

void check(HRESULT result, const char* step) {
  if (FAILED(result)) {
    char code[16];
    wsprintfA(code, "%08lx", static_cast<unsigned long>(result));
    throw PlatformError(std::string("screen capture failed at ") + step + " (0x" + code + ")");
  }
}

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

}  // namespace

void capture_screen_rect(int left, int top, int width, int height,
                         const std::filesystem::path& png_path) {
  if (width <= 0 || height <= 0) throw PlatformError("cannot capture an empty screen rectangle");
  ScreenBitmap shot;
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
  // Parts of the rectangle off the screen stay black, as the new bitmap is.
  if (!BitBlt(shot.memory, 0, 0, width, height, shot.screen, left, top, SRCCOPY | CAPTUREBLT)) {
    throw PlatformError("cannot copy the screen");
  }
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

}  // namespace pemble
