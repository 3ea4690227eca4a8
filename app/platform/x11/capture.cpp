// Screen capture over X11: XGetImage of the root window, written as an 8-bit RGB PNG.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <allheaders.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/facilities.h"
#include "platform/x11/display.h"

namespace pemble {

namespace {

struct ImageDeleter {
  // Frees the pixel data along with the XImage structure.
  void operator()(XImage* image) const { XDestroyImage(image); }
};

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};

// Counts the zero bits below the mask: 0xFF0000 gives 16. A zero mask gives 0; without the first
// test it would loop forever.
int shift_of(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1UL) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Counts the run of ones once the mask is shifted down: 0xF800 moves right by 11 and leaves 0x1F,
// so 5 bits. A zero mask gives 0, which channel turns into black.
int width_of(unsigned long mask) {
  mask >>= shift_of(mask);
  int bits = 0;
  while ((mask & 1UL) != 0) {
    mask >>= 1;
    ++bits;
  }
  return bits;
}

// One colour channel of a pixel value scaled to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask, int shift, int bits) {
  const unsigned long value = (pixel & mask) >> shift;
  // Wider channels keep their top 8 bits: with 10 bits, 1023 >> 2 is 255.
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  // Narrower channels are stretched so that their maximum reaches 255: with 5 bits, 31 becomes 255
  // and 16 becomes 4080 / 31, or 131. The zero-bit case also avoids a division by zero.
  return bits == 0 ? 0 : static_cast<std::uint8_t>(value * 255 / ((1UL << bits) - 1));
}

}  // namespace

void capture_screen_rect(int left, int top, int width, int height,
                         const std::filesystem::path& png_path) {
  if (width <= 0 || height <= 0) throw PlatformError("cannot capture an empty screen rectangle");
  x11::Connection x;
  XWindowAttributes root;
  if (XGetWindowAttributes(x, x.root(), &root) == 0)
    throw PlatformError("cannot read the X screen size");

  // 8-bit RGB without alpha, black where nothing is read.
  std::unique_ptr<Pix, PixDeleter> shot(pixCreate(width, height, 32));
  if (!shot) throw PlatformError("cannot make an image of the screen rectangle");
  pixSetSpp(shot.get(), 3);

  // XGetImage fails on rectangles reaching off the screen: read the visible part only.
  const int from_x = std::max(left, 0);
  const int from_y = std::max(top, 0);
  const int to_x = std::min(left + width, root.width);
  const int to_y = std::min(top + height, root.height);
  // A rectangle entirely off the screen skips the read and is still written as a black image of
  // the requested size.
  if (from_x < to_x && from_y < to_y) {
    std::unique_ptr<XImage, ImageDeleter> image(
        XGetImage(x, x.root(), from_x, from_y, static_cast<unsigned>(to_x - from_x),
                  static_cast<unsigned>(to_y - from_y), AllPlanes, ZPixmap));
    // Connection installs an error handler that returns, so a failed request arrives here as null
    // instead of ending the process.
    if (!image) throw PlatformError("the X server refused to read the screen");
    // The masks hold for the whole image, so shifts and widths are worked out once, outside the
    // pixel loops.
    const int red_shift = shift_of(image->red_mask);
    const int green_shift = shift_of(image->green_mask);
    const int blue_shift = shift_of(image->blue_mask);
    const int red_bits = width_of(image->red_mask);
    const int green_bits = width_of(image->green_mask);
    const int blue_bits = width_of(image->blue_mask);
    for (int row = 0; row < to_y - from_y; ++row) {
      for (int column = 0; column < to_x - from_x; ++column) {
        const unsigned long pixel = XGetPixel(image.get(), column, row);
        // Maps image coordinates back to the requested rectangle: with left -10 and width 100,
        // columns 0 to 89 are read and the first lands in column 10 of the result.
        pixSetRGBPixel(shot.get(), column + from_x - left, row + from_y - top,
                       channel(pixel, image->red_mask, red_shift, red_bits),
                       channel(pixel, image->green_mask, green_shift, green_bits),
                       channel(pixel, image->blue_mask, blue_shift, blue_bits));
      }
    }
  }
  if (pixWrite(png_path.string().c_str(), shot.get(), IFF_PNG) != 0)
    throw PlatformError("cannot write the image " + png_path.string());
}

}  // namespace pemble
