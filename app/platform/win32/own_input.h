#pragma once

// How the program's own SendInput events are known again by the input watch (input_watch.cpp):
// each carries this mark as its extra information, and where the pointer is put in place without
// SendInput, the place is noted. Private to platform/win32; includes <windows.h>.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace pemble::win32 {

// "PMBL": any other program's injected events carry another value (most, 0).
inline constexpr ULONG_PTR OWN_INPUT_MARK = 0x504D424C;

// The pointer is about to be set to the point by SetCursorPos; the move that follows is the
// program's.
void note_own_cursor_position(POINT point);

}  // namespace pemble::win32
