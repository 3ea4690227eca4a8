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

}  // namespace pemble::test
