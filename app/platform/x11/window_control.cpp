// Window control over X11 with an EWMH window manager. LINE runs under Wine here; Wine names every
// window of a program in WM_CLASS after its executable ("line.exe"), which takes the place of the
// process image name that the Win32 listing checks.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/facilities.h"
#include "platform/x11/display.h"
#include "support/text.h"

namespace pemble {

namespace {

using namespace std::chrono_literals;

constexpr const char* LINE_IMAGE_NAME = "line.exe";
// EWMH source indication "pager": window managers honour such requests without focus-stealing
// checks.
constexpr long SOURCE_PAGER = 2;
constexpr auto ACTIVATION_WAIT = 1500ms;
constexpr auto ACTIVATION_POLL = 20ms;

bool is_line_client(Display* display, Window window) {
  XClassHint hint{nullptr, nullptr};
  if (XGetClassHint(display, window, &hint) == 0) return false;
  const bool line = (hint.res_name != nullptr && casefold(hint.res_name) == LINE_IMAGE_NAME) ||
                    (hint.res_class != nullptr && casefold(hint.res_class) == LINE_IMAGE_NAME);
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return line;
}

std::string window_title(const x11::Connection& x, Window window) {
  if (auto title = x11::text_property(x, window, x.atom("_NET_WM_NAME"))) return *title;
  if (auto title = x11::text_property(x, window, XA_WM_NAME)) return *title;
  return {};
}

bool wm_supports(const x11::Connection& x, const char* hint) {
  const auto supported = x11::long_property(x, x.root(), x.atom("_NET_SUPPORTED"), XA_ATOM);
  if (!supported) return false;
  const Atom wanted = x.atom(hint);
  return std::find(supported->begin(), supported->end(), wanted) != supported->end();
}

std::optional<Window> active_window(const x11::Connection& x) {
  const auto active = x11::long_property(x, x.root(), x.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (!active || active->empty()) return std::nullopt;
  return static_cast<Window>(active->front());
}

bool window_exists(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) != 0;
}

void send_to_root(const x11::Connection& x, Window window, Atom type, long l0, long l1, long l2) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  XSendEvent(x, x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

Window to_window(const WindowRecord& record) {
  return static_cast<Window>(record.handle.value_or(0));
}

}  // namespace

void enable_dpi_awareness() {}

std::optional<double> window_display_scale(const WindowRecord&) { return std::nullopt; }

std::vector<WindowRecord> enumerate_line_windows() {
  x11::Connection x;
  std::vector<WindowRecord> windows;
  // Clients, not frames: the manager's list holds the programs' own windows, minimised ones
  // included.
  const auto clients = x11::long_property(x, x.root(), x.atom("_NET_CLIENT_LIST"), XA_WINDOW);
  if (!clients) return windows;
  for (unsigned long id : *clients) {
    const auto window = static_cast<Window>(id);
    if (!is_line_client(x, window)) continue;
    const std::string title = trim(window_title(x, window));
    if (title.empty()) continue;
    Window root_return = 0;
    int local_x = 0;
    int local_y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (XGetGeometry(x, window, &root_return, &local_x, &local_y, &width, &height, &border,
                     &depth) == 0) {
      continue;
    }
    if (width == 0 || height == 0) continue;
    // The client's own top-left corner in root coordinates, without the manager's frame.
    int root_x = 0;
    int root_y = 0;
    Window child = 0;
    if (XTranslateCoordinates(x, window, x.root(), 0, 0, &root_x, &root_y, &child) == 0) continue;
    windows.push_back(WindowRecord{static_cast<std::int64_t>(window), title, root_x, root_y,
                                   static_cast<int>(width), static_cast<int>(height)});
  }
  return windows;
}

bool activate_window(const WindowRecord& record) {
  try {
    x11::Connection x;
    const Window window = to_window(record);
    if (window == 0 || !window_exists(x, window)) return false;
    if (wm_supports(x, "_NET_ACTIVE_WINDOW")) {
      // The manager restores a minimised window itself; the change is asynchronous, so wait for it.
      send_to_root(x, window, x.atom("_NET_ACTIVE_WINDOW"), SOURCE_PAGER, CurrentTime, 0);
      XFlush(x);
      const auto deadline = std::chrono::steady_clock::now() + ACTIVATION_WAIT;
      while (std::chrono::steady_clock::now() < deadline) {
        if (active_window(x) == window) return true;
        std::this_thread::sleep_for(ACTIVATION_POLL);
      }
      return active_window(x) == window;
    }
    // Without an EWMH manager, map, raise and focus the window directly.
    XMapRaised(x, window);
    XSync(x, False);
    const unsigned long errors_before = x11::error_count(x);
    XSetInputFocus(x, window, RevertToParent, CurrentTime);
    XSync(x, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    return x11::error_count(x) == errors_before && focus == window;
  } catch (...) {
    return false;
  }
}

bool close_window(const WindowRecord& record) {
  try {
    x11::Connection x;
    const Window window = to_window(record);
    if (window == 0 || !window_exists(x, window)) return false;
    // Only a window that takes the polite close request is asked. Never XKillClient, and never a
    // close through the window manager for a window without WM_DELETE_WINDOW, which the manager
    // answers by killing the client's connection: all of Wine's windows share one, and LINE would
    // end altogether.
    const Atom delete_window = x.atom("WM_DELETE_WINDOW");
    Atom* protocols = nullptr;
    int count = 0;
    bool polite = false;
    if (XGetWMProtocols(x, window, &protocols, &count) != 0) {
      polite = std::find(protocols, protocols + count, delete_window) != protocols + count;
      XFree(protocols);
    }
    if (!polite) return false;
    const unsigned long errors_before = x11::error_count(x);
    if (wm_supports(x, "_NET_CLOSE_WINDOW")) {
      send_to_root(x, window, x.atom("_NET_CLOSE_WINDOW"), CurrentTime, SOURCE_PAGER, 0);
    } else {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = x.atom("WM_PROTOCOLS");
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(delete_window);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(x, window, False, NoEventMask, &event);
    }
    XSync(x, False);
    return x11::error_count(x) == errors_before;
  } catch (...) {
    return false;
  }
}

}  // namespace pemble
