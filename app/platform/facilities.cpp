/*
 * Computes the click point for a chat window's message input.
 */
#include "platform/facilities.h"

namespace pemble {

namespace {
// Rounds down, unlike plain division: -3 gives -2.
int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }
}  // namespace

ScreenPoint message_input_point(const WindowRecord& window) {
  return {window.x + floor_half(window.width),
          window.y + window.height - MESSAGE_INPUT_BOTTOM_OFFSET};
}

}  // namespace pemble
