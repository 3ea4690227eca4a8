/*
 * Opens X connections, counts protocol errors for each of them and copies window properties into
 * C++ values. Xlib hands errors to one process-wide handler, which adds to a map keyed by Display,
 * so a caller learns of a failed request by reading the count before and after a round trip. That
 * map is shared by the threads and guarded by one mutex.
 */
#include "platform/x11/display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <map>
#include <mutex>

#include "platform/facilities.h"

namespace pemble::x11 {

namespace {

std::mutex errors_mutex;
std::map<Display*, unsigned long> errors;

int count_error(Display* display, XErrorEvent*) {
  std::lock_guard lock(errors_mutex);
  ++errors[display];
  return 0;
}

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Several connections are used from several threads (the clipboard owner runs on its own).
    XInitThreads();
    XSetErrorHandler(count_error);
  });
}

}  // namespace

unsigned long error_count(Display* display) {
  std::lock_guard lock(errors_mutex);
  const auto found = errors.find(display);
  return found == errors.end() ? 0 : found->second;
}

Connection::Connection() {
  install_error_handler();
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) throw NoDisplayError("cannot open the X display");
}

// XCloseDisplay still syncs, so the last errors can reach count_error. Erasing afterwards removes
// what they add, and locking only then avoids a deadlock, since the handler takes the same mutex.
Connection::~Connection() {
  if (display_ == nullptr) return;
  XCloseDisplay(display_);
  std::lock_guard lock(errors_mutex);
  errors.erase(display_);
}

Window Connection::root() const { return DefaultRootWindow(display_); }

Atom Connection::atom(const char* name) const { return XInternAtom(display_, name, False); }

std::optional<std::vector<unsigned long>> long_property(Display* display, Window window,
                                                        Atom property, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // The length is in 32-bit units, so 1 << 20 asks for up to 4 MiB.
  if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, type, &actual_type,
                         &actual_format, &count, &remaining, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::vector<unsigned long>> values;
  // An absent property also returns Success, with type None. One that exists without items gives
  // an empty vector, so callers check for both.
  if (actual_type != None && actual_format == 32 && data != nullptr) {
    // Format-32 data arrive as an array of long, whatever the width of long.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.emplace(longs, longs + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

std::optional<std::string> text_property(Display* display, Window window, Atom property) {
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, AnyPropertyType,
                         &actual_type, &actual_format, &count, &remaining, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  if (actual_type != None && actual_format == 8 && data != nullptr) {
    if (actual_type == utf8) {
      text.emplace(reinterpret_cast<const char*>(data), count);
    } else {
      // STRING (Latin-1) or COMPOUND_TEXT: let Xlib convert to UTF-8.
      XTextProperty prop{data, actual_type, actual_format, count};
      char** list = nullptr;
      int items = 0;
      // Negative results are failures. A positive one counts characters that could not be
      // converted, and the list is still usable.
      if (Xutf8TextPropertyToTextList(display, &prop, &list, &items) >= Success &&
          list != nullptr) {
        std::string joined;
        for (int i = 0; i < items; ++i) joined += list[i];
        text = std::move(joined);
        XFreeStringList(list);
      }
    }
  }
  if (data != nullptr) XFree(data);
  return text;
}

bool wait_readable(Display* display, std::chrono::milliseconds timeout) {
  // Events already in Xlib's queue no longer make the socket readable, so poll alone could wait
  // out the timeout with input at hand.
  if (XPending(display) > 0) return true;
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  return poll(&fd, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace pemble::x11
