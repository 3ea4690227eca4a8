// The desktop's idle time from the HID system's event source; the events the program posts to the
// HID event tap count as input there too.

#include <ApplicationServices/ApplicationServices.h>

#include "platform/facilities.h"

namespace pemble {

std::optional<double> system_idle_seconds() {
  const double seconds = CGEventSourceSecondsSinceLastEventType(kCGEventSourceStateHIDSystemState,
                                                                kCGAnyInputEventType);
  if (!(seconds >= 0)) return std::nullopt;
  return seconds;
}

// The program's own events are not told apart here event by event: UserActivity falls back on the
// idle time and the program's own last event.
std::optional<double> user_input_idle_seconds() { return std::nullopt; }

}  // namespace pemble
