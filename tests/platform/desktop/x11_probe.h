#pragma once

#include <cstdint>

namespace pemble::test {

// Whether the X window is mapped and visible (kept apart from the tests: Xlib's macros clash with
// GoogleTest's names).
bool x11_window_is_viewable(std::int64_t window);

// Where the pointer is on the root window, and which mouse buttons and modifier keys are down now
// (the core protocol's state mask).
struct PointerState {
  int x = 0;
  int y = 0;
  unsigned mask = 0;
};
inline constexpr unsigned SHIFT_DOWN_MASK = 1u;         // ShiftMask
inline constexpr unsigned BUTTON1_DOWN_MASK = 1u << 8;  // Button1Mask
PointerState x11_pointer();

// A plain black window over the rectangle, above every other, until it is destroyed (a window the
// window manager leaves alone, as a video player's full screen or a notification can be).
class X11Cover {
 public:
  X11Cover(int x, int y, int width, int height);
  ~X11Cover();
  X11Cover(const X11Cover&) = delete;
  X11Cover& operator=(const X11Cover&) = delete;

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace pemble::test
