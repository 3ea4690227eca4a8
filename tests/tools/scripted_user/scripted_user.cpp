// A person at the test rig's computer, as a client of its own: moves the pointer, or presses a key,
// through XTest for a while, then ends.
//
//   scripted_user --seconds S [--pointer | --keys] [--at X,Y] [--after A] [--events N]
//
// The pointer (the default) circles 30 pixels around X,Y (default 1300,500, away from the fake LINE client's
// windows) every 40 ms; with --keys the left Shift key is pressed and released instead, which types
// nothing into any window. --after waits A seconds before the first event; --events ends after N
// events (one pointer move, or one press and release of the key) even before S seconds. Exits 0
// when done (or ended by SIGTERM), 2 without a display or XTest.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {
// Set by SIGTERM: the loop ends after its step, so that no key is left held down.
volatile std::sig_atomic_t stopping = 0;
void stop(int) { stopping = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGTERM, stop);
  double seconds = 1;
  bool keys = false;
  int centre_x = 1300;
  int centre_y = 500;
  double after = 0;
  long events = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (option == "--keys") {
      keys = true;
    } else if (option == "--pointer") {
      keys = false;
    } else if (option == "--after" && i + 1 < argc) {
      after = std::atof(argv[++i]);
    } else if (option == "--events" && i + 1 < argc) {
      events = std::atol(argv[++i]);
    } else if (option == "--at" && i + 1 < argc) {
      std::sscanf(argv[++i], "%d,%d", &centre_x, &centre_y);
    }
  }
  Display* display = XOpenDisplay(nullptr);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (display == nullptr || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "scripted_user: no X display with XTest\n");
    return 2;
  }
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  if (after > 0) std::this_thread::sleep_for(std::chrono::duration<double>(after));
  for (int step = 0; !stopping && std::chrono::steady_clock::now() < end && step != events;
       ++step) {
    if (keys) {
      XTestFakeKeyEvent(display, shift, True, CurrentTime);
      XTestFakeKeyEvent(display, shift, False, CurrentTime);
    } else {
      const double angle = step * 0.5;
      XTestFakeMotionEvent(display, -1, centre_x + static_cast<int>(30 * std::cos(angle)),
                           centre_y + static_cast<int>(30 * std::sin(angle)), CurrentTime);
    }
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  XCloseDisplay(display);
  return 0;
}
