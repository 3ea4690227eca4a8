// Screen capture over X11: XGetImage of the root window, written as an 8-bit RGB PNG. A window is
// captured from the image the Composite extension keeps of it, which holds its own pixels also
// where other windows cover it.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <allheaders.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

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

struct ColourMasks {
  unsigned long red = 0;
  unsigned long green = 0;
  unsigned long blue = 0;
};

// Copies the image into the picture at the offset, channel by channel.
void copy_pixels(XImage* image, const ColourMasks& masks, int width, int height, Pix* shot,
                 int at_x, int at_y) {
  const int red_shift = shift_of(masks.red);
  const int green_shift = shift_of(masks.green);
  const int blue_shift = shift_of(masks.blue);
  const int red_bits = width_of(masks.red);
  const int green_bits = width_of(masks.green);
  const int blue_bits = width_of(masks.blue);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      pixSetRGBPixel(shot, column + at_x, row + at_y,
                     channel(pixel, masks.red, red_shift, red_bits),
                     channel(pixel, masks.green, green_shift, green_bits),
                     channel(pixel, masks.blue, blue_shift, blue_bits));
    }
  }
}

std::unique_ptr<Pix, PixDeleter> blank_picture(int width, int height) {
  // 8-bit RGB without alpha, black where nothing is read.
  std::unique_ptr<Pix, PixDeleter> shot(pixCreate(width, height, 32));
  if (!shot) throw PlatformError("cannot make an image of the screen rectangle");
  pixSetSpp(shot.get(), 3);
  return shot;
}

void write_picture(Pix* shot, const std::filesystem::path& png_path) {
  if (pixWrite(png_path.string().c_str(), shot, IFF_PNG) != 0)
    throw PlatformError("cannot write the image " + png_path.string());
}

// The windows this program had the X server keep images of, on one connection for the program's
// life (the server lets the images go with the connection).
struct Redirects {
  std::mutex mutex;
  std::unique_ptr<x11::Connection> connection;
  bool composite = false;
  std::set<Window> kept;
};

Redirects& redirects() {
  static Redirects* kept = new Redirects();
  return *kept;
}

// A window's own image, as the Composite extension keeps it; false where it cannot be had (no
// extension, a window not shown).
bool capture_kept_image(const WindowRecord& window, const std::filesystem::path& png_path) {
  Redirects& state = redirects();
  std::lock_guard lock(state.mutex);
  if (!state.connection) {
    try {
      state.connection = std::make_unique<x11::Connection>();
    } catch (const PlatformError&) {
      return false;
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 2;
    state.composite = XCompositeQueryExtension(*state.connection, &event_base, &error_base) &&
                      XCompositeQueryVersion(*state.connection, &major, &minor) &&
                      (major > 0 || minor >= 2);
  }
  if (!state.composite) return false;
  Display* x = *state.connection;
  const auto id = static_cast<Window>(*window.handle);
  const unsigned long errors = x11::error_count(x);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(x, id, &attributes) == 0 || attributes.map_state != IsViewable ||
      attributes.visual == nullptr) {
    return false;
  }
  if (!state.kept.contains(id)) {
    XCompositeRedirectWindow(x, id, CompositeRedirectAutomatic);
    XSync(x, False);
    if (x11::error_count(x) != errors) return false;
    state.kept.insert(id);
    // The server asks the program to draw the window anew into its image.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const Pixmap pixmap = XCompositeNameWindowPixmap(x, id);
  XSync(x, False);
  if (x11::error_count(x) != errors) {
    state.kept.erase(id);
    return false;
  }
  const int width = std::min(window.width, attributes.width);
  const int height = std::min(window.height, attributes.height);
  std::unique_ptr<XImage, ImageDeleter> image(
      width > 0 && height > 0 ? XGetImage(x, pixmap, 0, 0, static_cast<unsigned>(width),
                                          static_cast<unsigned>(height), AllPlanes, ZPixmap)
                              : nullptr);
  XFreePixmap(x, pixmap);
  XSync(x, False);
  if (!image || x11::error_count(x) != errors) return false;
  std::unique_ptr<Pix, PixDeleter> shot = blank_picture(window.width, window.height);
  copy_pixels(image.get(),
              {attributes.visual->red_mask, attributes.visual->green_mask,
               attributes.visual->blue_mask},
              width, height, shot.get(), 0, 0);
  write_picture(shot.get(), png_path);
  return true;
}

}  // namespace

void capture_window(const WindowRecord& window, const std::filesystem::path& png_path) {
  if (window.handle && capture_kept_image(window, png_path)) return;
  capture_screen_rect(window.x, window.y, window.width, window.height, png_path);
}

void capture_screen_rect(int left, int top, int width, int height,
                         const std::filesystem::path& png_path) {
  if (width <= 0 || height <= 0) throw PlatformError("cannot capture an empty screen rectangle");
  x11::Connection x;
  XWindowAttributes root;
  if (XGetWindowAttributes(x, x.root(), &root) == 0)
    throw PlatformError("cannot read the X screen size");

  std::unique_ptr<Pix, PixDeleter> shot = blank_picture(width, height);

  // XGetImage fails on rectangles reaching off the screen: read the visible part only.
  const int from_x = std::max(left, 0);
  const int from_y = std::max(top, 0);
  const int to_x = std::min(left + width, root.width);
  const int to_y = std::min(top + height, root.height);
  if (from_x < to_x && from_y < to_y) {
    std::unique_ptr<XImage, ImageDeleter> image(
        XGetImage(x, x.root(), from_x, from_y, static_cast<unsigned>(to_x - from_x),
                  static_cast<unsigned>(to_y - from_y), AllPlanes, ZPixmap));
    if (!image) throw PlatformError("the X server refused to read the screen");
    copy_pixels(image.get(), {image->red_mask, image->green_mask, image->blue_mask},
                to_x - from_x, to_y - from_y, shot.get(), from_x - left, from_y - top);
  }
  write_picture(shot.get(), png_path);
}

}  // namespace pemble
