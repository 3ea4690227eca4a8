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

X11Cover::X11Cover(int x, int y, int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  display_ = display;
  if (display == nullptr) return;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  window_ = XCreateWindow(display, DefaultRootWindow(display), x, y,
                          static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                          CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window_);
  XSync(display, False);
}

X11Cover::~X11Cover() {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

PointerState x11_pointer() {
  PointerState state;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return state;
  Window root = 0;
  Window child = 0;
  int window_x = 0;
  int window_y = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &state.x, &state.y, &window_x,
                &window_y, &state.mask);
  XCloseDisplay(display);
  return state;
}

}  // namespace pemble::test
