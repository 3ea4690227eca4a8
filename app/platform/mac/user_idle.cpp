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

}  // namespace pemble
