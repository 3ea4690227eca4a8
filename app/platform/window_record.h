#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pemble {

// One top-level LINE window as listed by the platform: its title and its rectangle in the screen
// coordinates that pointer synthesis and screen capture use too. `handle` identifies the window
// where the platform has handles (an HWND on Windows, an X11 window id on Linux); macOS listings
// have none.
struct WindowRecord {
  std::optional<std::int64_t> handle;
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowRecord&) const = default;
};

// A point in screen pixels.
struct ScreenPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

}  // namespace pemble
