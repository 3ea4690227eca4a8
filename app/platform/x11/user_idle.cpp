// The desktop's idle time through the X screen-saver extension (MIT-SCREEN-SAVER), which the X
// server keeps for every input device, XTest's synthetic ones included.

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>
#include <mutex>

#include "platform/facilities.h"
#include "platform/x11/display.h"

namespace pemble {

namespace {

// One connection for every reading: the idle time is asked before each injected event. Made again
// after a failure, so that a display that comes up later is found.
struct IdleConnection {
  std::mutex mutex;
  std::unique_ptr<x11::Connection> connection;
  bool extension = false;
};

IdleConnection& idle_connection() {
  static IdleConnection idle;
  return idle;
}

}  // namespace

std::optional<double> system_idle_seconds() {
  IdleConnection& idle = idle_connection();
  std::lock_guard lock(idle.mutex);
  try {
    if (!idle.connection) {
      idle.connection = std::make_unique<x11::Connection>();
      int event_base = 0;
      int error_base = 0;
      idle.extension = XScreenSaverQueryExtension(*idle.connection, &event_base, &error_base) != 0;
    }
  } catch (const PlatformError&) {
    idle.connection.reset();
    return std::nullopt;
  }
  if (!idle.extension) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return std::nullopt;
  std::optional<double> seconds;
  const unsigned long errors = x11::error_count(*idle.connection);
  if (XScreenSaverQueryInfo(*idle.connection, idle.connection->root(), info) != 0 &&
      x11::error_count(*idle.connection) == errors) {
    seconds = static_cast<double>(info->idle) / 1000.0;
  }
  XFree(info);
  if (!seconds) idle.connection.reset();
  return seconds;
}

}  // namespace pemble
