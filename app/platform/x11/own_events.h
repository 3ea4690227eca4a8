#pragma once

// The events the program's own X11 input sends, noted just before they go out so that the input
// watch (input_watch.cpp) can tell them from everybody else's. Private to platform/x11.

namespace pemble::x11 {

// A key or button going down or up; `detail` is the key code or the button number.
void note_own_key(unsigned detail, bool press);
void note_own_button(unsigned detail, bool press);
// The pointer moved to the root position.
void note_own_motion(int x, int y);

}  // namespace pemble::x11
