/*
 * Finds the click point for a chat window's message input from the window's rectangle and display
 * scale.
 */
#include "platform/facilities.h"

#include <cmath>

namespace pemble {

namespace {
// Rounds down for negatives too: -3 gives -2, not -1.
int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }
}  // namespace

ScreenPoint message_input_point(const WindowRecord& window, double scale) {
  return {window.x + floor_half(window.width),
          window.y + window.height -
              static_cast<int>(std::lround(MESSAGE_INPUT_BOTTOM_OFFSET * scale))};
}

}  // namespace pemble
