/*
 * Decodes, encodes, converts, cuts, scales and paints pictures through Leptonica, turning its
 * failures into ImageError. Operations that build a new Pix pass it through one null check and
 * hand it straight to an Image, so it has an owner before later code can throw. Two pixel layouts
 * matter most: 32-bit RGB and 8-bit grey without a colour map. The painting methods accept one of
 * these each, and cropping converts other layouts to RGB first.
 */
#include "vision/images.h"

#include <allheaders.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "support/text.h"

namespace pemble {

namespace {

// Returns its argument so that it can wrap the creating call; on null it throws before an Image
// exists, when there is nothing to free.
Pix* checked(Pix* pix, const char* operation) {
  if (!pix) throw ImageError(std::string("image operation failed: ") + operation);
  return pix;
}

l_uint32 packed(Rgb colour) {
  l_uint32 value = 0;
  composeRGBPixel(colour.red, colour.green, colour.blue, &value);
  return value;
}

}  // namespace

// pixDestroy drops one reference and clears the pointer it is given, here just the local
// parameter.
void Image::Deleter::operator()(Pix* pix) const { pixDestroy(&pix); }

Image::Image(Pix* pix) : pix_(pix) {}

// Files are read and written here, not by Leptonica: its char* names go through the ANSI code page on
// Windows, which cannot name a file under every user's profile.
Image Image::read_png(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that cannot be opened leaves bad() unset but yields no bytes, so the empty test catches
  // it.
  Pix* pix = in.bad() || bytes.empty()
                 ? nullptr
                 : pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size());
  if (!pix) throw ImageError("cannot read the image " + path_utf8(path));
  return Image(pix);
}

Image Image::read_png_data(std::string_view bytes) {
  Pix* pix = pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size());
  if (!pix) throw ImageError("cannot read the image data");
  return Image(pix);
}

Image Image::filled(int width, int height, Rgb colour) {
  if (width <= 0 || height <= 0) throw ImageError("an image needs a positive size");
  Image image(checked(pixCreate(width, height, 32), "create"));
  pixSetSpp(image.pix(), 3);
  pixSetAllArbitrary(image.pix(), packed(colour));
  return image;
}

Image Image::filled_grey(int width, int height, std::uint8_t value) {
  if (width <= 0 || height <= 0) throw ImageError("an image needs a positive size");
  Image image(checked(pixCreate(width, height, 8), "create"));
  pixSetAllArbitrary(image.pix(), value);
  return image;
}

void Image::write_png(const std::filesystem::path& path) const {
  l_uint8* data = nullptr;
  size_t size = 0;
  // The PNG is encoded in memory before the file is opened, so a failed encoding leaves an
  // existing file untouched. An empty image skips the encoder and ends in the same error.
  bool written = pix_ && pixWriteMem(&data, &size, pix_.get(), IFF_PNG) == 0;
  if (written) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the stream, so a late write error, such as a full disk, shows in fail() only
    // afterwards.
    out.close();
    written = !out.fail();
  }
  // Leptonica allocated this buffer, so its own free must release it, and before the throw below.
  if (data != nullptr) lept_free(data);
  if (!written) throw ImageError("cannot write the image " + path_utf8(path));
}

int Image::width() const { return pix_ ? pixGetWidth(pix_.get()) : 0; }
int Image::height() const { return pix_ ? pixGetHeight(pix_.get()) : 0; }
int Image::depth() const { return pix_ ? pixGetDepth(pix_.get()) : 0; }

Image Image::to_rgb() const {
  if (!pix_) throw ImageError("no image to convert");
  // pixConvertTo32 answers a shared clone for 32-bit input; copy so that this image stays as it is.
  Pix* rgb = depth() == 32 ? pixCopy(nullptr, pix_.get()) : pixConvertTo32(pix_.get());
  Image image(checked(rgb, "convert to RGB"));
  // A copy keeps its source's sample count, four for a PNG read with alpha; three makes the alpha
  // byte ignored.
  pixSetSpp(image.pix(), 3);
  return image;
}

Image Image::to_gray() const {
  if (!pix_) throw ImageError("no image to convert");
  if (depth() == 32) return Image(checked(pixConvertRGBToLuminance(pix_.get()), "convert to grey"));
  // With a colour map the 8-bit values are palette indexes, not grey levels, so such an image must
  // go through the conversion below.
  if (depth() == 8 && !pixGetColormap(pix_.get()))
    return Image(checked(pixCopy(nullptr, pix_.get()), "copy"));
  return Image(checked(pixConvertTo8(pix_.get(), 0), "convert to grey"));
}

Image Image::crop(const PixelRect& rect) const {
  if (!pix_) throw ImageError("no image to crop");
  if (rect.width() <= 0 || rect.height() <= 0)
    throw ImageError("an empty rectangle cannot be cut out");
  // Stays empty when this image can be copied from directly. Otherwise it owns the RGB version
  // that `from` points to, so it must outlive the copy below.
  const Image source =
      (depth() == 32 || (depth() == 8 && !pixGetColormap(pix_.get()))) ? Image() : to_rgb();
  Pix* from = source.empty() ? pix_.get() : source.pix();
  // A new image is all zero, which is black in both grey and RGB; the part inside the source is
  // copied.
  Image out(checked(pixCreate(rect.width(), rect.height(), pixGetDepth(from)), "create"));
  pixSetSpp(out.pix(), pixGetDepth(from) == 32 ? 3 : 1);
  const int left = std::max(rect.left, 0);
  const int top = std::max(rect.top, 0);
  const int right = std::min(rect.right, pixGetWidth(from));
  const int bottom = std::min(rect.bottom, pixGetHeight(from));
  // For columns [-5, 15) of a wider image, left becomes 0 and 15 columns land at output column 5;
  // columns 0 to 4 stay black. A rectangle wholly outside gives an all-black image, not an error.
  if (right > left && bottom > top) {
    pixRasterop(out.pix(), left - rect.left, top - rect.top, right - left, bottom - top, PIX_SRC,
                from, left, top);
  }
  return out;
}

Image Image::scaled(double factor) const {
  if (!pix_) throw ImageError("no image to scale");
  const auto f = static_cast<l_float32>(factor);
  return Image(checked(pixScale(pix_.get(), f, f), "scale"));
}

Image Image::with_border(int pixels, std::uint8_t grey) const {
  if (!pix_) throw ImageError("no image to frame");
  // The border value must match the depth: a packed word for RGB, the plain level for grey.
  const l_uint32 value = depth() == 32 ? packed({grey, grey, grey}) : grey;
  Image framed(checked(pixAddBorder(pix_.get(), pixels, value), "add a border"));
  return framed;
}

Rgb Image::pixel(int x, int y) const {
  Pix* pix = pix_.get();
  if (!pix || x < 0 || y < 0 || x >= pixGetWidth(pix) || y >= pixGetHeight(pix)) return {};
  // The badge test and the name's cut visit every pixel of a row: RGB and plain grey images are read
  // from their rows directly.
  const int bits = pixGetDepth(pix);
  PIXCMAP* map = pixGetColormap(pix);
  if (bits == 32 || (bits == 8 && !map)) {
    // Rows are padded to whole 32-bit words: a 10-pixel grey row takes 3, so row 2 starts at word
    // 6. Widening y first keeps the product from overflowing int.
    const l_uint32* line = pixGetData(pix) + static_cast<std::ptrdiff_t>(y) * pixGetWpl(pix);
    if (bits == 8) {
      const auto grey = static_cast<std::uint8_t>(GET_DATA_BYTE(line, x));
      return {grey, grey, grey};
    }
    const l_uint32 word = line[x];
    return {static_cast<std::uint8_t>(word >> L_RED_SHIFT),
            static_cast<std::uint8_t>(word >> L_GREEN_SHIFT),
            static_cast<std::uint8_t>(word >> L_BLUE_SHIFT)};
  }
  l_uint32 value = 0;
  pixGetPixel(pix, x, y, &value);
  if (map) {
    l_int32 red = 0, green = 0, blue = 0;
    pixcmapGetColor(map, static_cast<l_int32>(value), &red, &green, &blue);
    return {static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
            static_cast<std::uint8_t>(blue)};
  }
  // Other depths: 1 bit is black on white in Leptonica, deeper grey scales to 8 bits.
  const l_uint32 max = (1u << bits) - 1;
  // Adding max / 2 rounds to the nearest level: at 4 bits, value 8 gives (2040 + 7) / 15 = 136,
  // and 15 gives 255.
  const auto grey =
      static_cast<std::uint8_t>(bits == 1 ? (value ? 0 : 255) : (value * 255 + max / 2) / max);
  return {grey, grey, grey};
}

void Image::set_pixel(int x, int y, Rgb colour) {
  // Coordinates are tested before the depth, so a point outside returns quietly even on a grey
  // image.
  if (!pix_ || x < 0 || y < 0 || x >= width() || y >= height()) return;
  if (depth() != 32) throw ImageError("pixels are set on RGB images only");
  pixSetPixel(pix_.get(), x, y, packed(colour));
}

void Image::set_grey(int x, int y, std::uint8_t value) {
  if (!pix_ || x < 0 || y < 0 || x >= width() || y >= height()) return;
  if (depth() != 8 || pixGetColormap(pix_.get()))
    throw ImageError("grey values are set on grey images only");
  pixSetPixel(pix_.get(), x, y, value);
}

void Image::fill(const PixelRect& rect, Rgb colour) {
  if (!pix_) return;
  if (depth() != 32) throw ImageError("rectangles are filled on RGB images only");
  const int left = std::max(rect.left, 0);
  const int top = std::max(rect.top, 0);
  const int right = std::min(rect.right, width());
  const int bottom = std::min(rect.bottom, height());
  if (right <= left || bottom <= top) return;
  // Leptonica's box takes a width and height, not far edges: columns [10, 30) become x 10, width
  // 20.
  BOX* box = boxCreate(left, top, right - left, bottom - top);
  pixSetInRectArbitrary(pix_.get(), box, packed(colour));
  boxDestroy(&box);
}

}  // namespace pemble
