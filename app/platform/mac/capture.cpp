// Screen capture on macOS through the system's screencapture tool, brought to 8-bit RGB at the
// rectangle's size in points (a Retina screen gives twice the pixels).

#include <allheaders.h>

#include <memory>
#include <string>
#include <system_error>

#include "platform/facilities.h"
#include "platform/process.h"

namespace pemble {

namespace {

constexpr double CAPTURE_TIMEOUT_SECONDS = 10.0;

struct PixDeleter {
  // The pointer arrives by value, so pixDestroy clears this local copy. The unique_ptr skips the
  // call when it holds null.
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using OwnedPix = std::unique_ptr<Pix, PixDeleter>;

}  // namespace

void capture_screen_rect(int left, int top, int width, int height,
                         const std::filesystem::path& png_path) {
  if (width <= 0 || height <= 0) throw PlatformError("cannot capture an empty screen rectangle");
  // The raw shot gets its own name beside the target, so "a.png" is captured as "a.png.screen.png"
  // and the unscaled image never stands under the final name.
  const std::filesystem::path shot = png_path.string() + ".screen.png";
  const std::string rect = std::to_string(left) + "," + std::to_string(top) + "," +
                           std::to_string(width) + "," + std::to_string(height);
  const ProcessRun run =
      run_process({"/usr/sbin/screencapture", "-x", "-t", "png", "-R" + rect, shot.string()},
                  CAPTURE_TIMEOUT_SECONDS);
  // The file is read before it is removed. A failed run skips the read and leaves null, so both
  // kinds of failure reach the same throw once the file is gone.
  OwnedPix read(run.exit_status == 0 ? pixRead(shot.string().c_str()) : nullptr);
  std::error_code ignored;
  std::filesystem::remove(shot, ignored);
  if (!read) throw PlatformError("cannot capture the screen: " + run.standard_error);
  OwnedPix rgb(pixConvertTo32(read.get()));
  if (!rgb) throw PlatformError("cannot convert the screen capture to RGB");
  // A 400 by 300 rectangle captured as 800 by 600 is scaled down here. When the size matches
  // already, a full copy is made, so that rgb and sized each destroy a Pix of their own.
  OwnedPix sized(pixGetWidth(rgb.get()) == width && pixGetHeight(rgb.get()) == height
                     ? pixCopy(nullptr, rgb.get())
                     : pixScaleToSize(rgb.get(), width, height));
  if (!sized) throw PlatformError("cannot scale the screen capture");
  // Three samples a pixel make the PNG writer leave out the alpha channel.
  pixSetSpp(sized.get(), 3);
  if (pixWrite(png_path.string().c_str(), sized.get(), IFF_PNG) != 0)
    throw PlatformError("cannot write the image " + png_path.string());
}

// The window's own pixels are not asked for here: the screen's rectangle.
void capture_window(const WindowRecord& window, const std::filesystem::path& png_path) {
  capture_screen_rect(window.x, window.y, window.width, window.height, png_path);
}

}  // namespace pemble
