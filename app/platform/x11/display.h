#pragma once

// Shared pieces of the X11 facilities. Private to platform/x11: it includes Xlib.

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pemble::x11 {

// An owned connection to the X server named by DISPLAY. Xlib's default error handler ends the
// process on the first protocol error, and windows of other programs may vanish at any moment, so
// every connection made here first installs a handler that only counts errors.
class Connection {
 public:
  // Throws PlatformError when no X server can be reached.
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return display_; }
  operator Display*() const { return display_; }
  Window root() const;
  Atom atom(const char* name) const;

 private:
  Display* display_ = nullptr;
};

// Protocol errors seen so far on the connection; compare before and after an XSync.
unsigned long error_count(Display* display);

// A window property of format 32 as whole numbers (XIDs, atoms, cardinals); nullopt when absent.
std::optional<std::vector<unsigned long>> long_property(Display* display, Window window,
                                                        Atom property, Atom type);
// A text property (UTF8_STRING, STRING or COMPOUND_TEXT) as UTF-8; nullopt when absent.
std::optional<std::string> text_property(Display* display, Window window, Atom property);

// Waits for the X connection to have input or for the time to pass; true when input is there.
bool wait_readable(Display* display, std::chrono::milliseconds timeout);

}  // namespace pemble::x11
