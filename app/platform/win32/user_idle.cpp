// The desktop's idle time from GetLastInputInfo, which counts SendInput's events as input too.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/facilities.h"

namespace pemble {

std::optional<double> system_idle_seconds() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;
  if (!GetLastInputInfo(&info)) return std::nullopt;
  // Both are milliseconds since the system started, in 32 bits: the unsigned difference stays
  // right across the wrap after 49.7 days.
  const DWORD elapsed = GetTickCount() - info.dwTime;
  return static_cast<double>(elapsed) / 1000.0;
}

}  // namespace pemble
