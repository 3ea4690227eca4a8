// Window control on macOS. The AppleScript adapter lists, raises and closes LINE's windows through
// System Events itself; listing windows by their program needs the screen-recording and
// accessibility grants of a real Mac to be written and tried, so it is refused here in words.

#include "platform/facilities.h"

namespace pemble {

void enable_dpi_awareness() {}

std::optional<double> window_display_scale(const WindowRecord&) { return std::nullopt; }

std::vector<WindowRecord> enumerate_line_windows() {
  throw PlatformError("listing LINE's windows is unsupported on this platform");
}

bool activate_window(const WindowRecord&) { return false; }

bool close_window(const WindowRecord&) { return false; }

}  // namespace pemble
