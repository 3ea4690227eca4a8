/*
 * Asks the X server, over a connection opened and closed per call, whether a window and all its
 * ancestors are mapped; without a display the answer is false.
 */
#include "platform/desktop/x11_probe.h"

#include <X11/Xlib.h>

namespace pemble::test {

bool x11_window_is_viewable(std::int64_t window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XWindowAttributes attributes{};
  const bool viewable =
      XGetWindowAttributes(display, static_cast<Window>(window), &attributes) != 0 &&
      attributes.map_state == IsViewable;
  XCloseDisplay(display);
  return viewable;
}

}  // namespace pemble::test
