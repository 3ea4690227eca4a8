#pragma once

#include <cstdint>

namespace pemble::test {

// Whether the X window is mapped and visible (kept apart from the tests: Xlib's macros clash with
// GoogleTest's names).
bool x11_window_is_viewable(std::int64_t window);

}  // namespace pemble::test
