#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "support/errors.h"

// Leptonica's image type; its headers stay inside images.cpp and ocr.cpp.
struct Pix;

namespace pemble {

// An image file that cannot be read or written, or an image operation that the library refused.
class ImageError : public std::runtime_error, public NamedError {
 public:
  using std::runtime_error::runtime_error;
  const char* kind_name() const noexcept override { return "ImageError"; }
};

// A half-open pixel rectangle [left, right) x [top, bottom).
struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const PixelRect&) const = default;
};

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

// An owned Leptonica image. Operations answer new images and leave this one unchanged.
class Image {
 public:
  Image() = default;
  // Takes ownership of a Leptonica image (nullptr gives an empty image).
  explicit Image(Pix* pix);

  static Image read_png(const std::filesystem::path& path);
  // An image from the bytes of a PNG file held in memory.
  static Image read_png_data(std::string_view bytes);
  // A width x height 8-bit RGB image of one colour.
  static Image filled(int width, int height, Rgb colour);
  // A width x height 8-bit grey image of one value.
  static Image filled_grey(int width, int height, std::uint8_t value);

  // Writes the image as PNG; 8-bit RGB images are written without an alpha channel.
  void write_png(const std::filesystem::path& path) const;

  bool empty() const { return !pix_; }
  int width() const;
  int height() const;
  // Bits per pixel as Leptonica stores it: 32 for RGB, 8 for grey.
  int depth() const;

  // 8-bit RGB (three samples per pixel).
  Image to_rgb() const;
  // 8-bit grey (luminance).
  Image to_gray() const;
  // The rectangle's pixels; those outside this image are black.
  Image crop(const PixelRect& rect) const;
  // Scaled by the factor in both directions, smoothly (no blocky enlargement).
  Image scaled(double factor) const;
  // Surrounded by a margin of `pixels` on every side in the grey value (RGB images: that grey).
  Image with_border(int pixels, std::uint8_t grey) const;

  // The pixel at (x, y) as RGB; a grey pixel answers its value in all three. Black outside the
  // image.
  Rgb pixel(int x, int y) const;
  // Sets one pixel of an RGB image; outside the image nothing happens.
  void set_pixel(int x, int y, Rgb colour);
  // Sets one pixel of a grey image; outside the image nothing happens.
  void set_grey(int x, int y, std::uint8_t value);
  // Fills the rectangle (clipped to the image) of an RGB image.
  void fill(const PixelRect& rect, Rgb colour);

  // The underlying image for the recognition engine; stays owned by this object.
  Pix* pix() const { return pix_.get(); }

 private:
  struct Deleter {
    void operator()(Pix* pix) const;
  };
  std::unique_ptr<Pix, Deleter> pix_;
};

}  // namespace pemble
