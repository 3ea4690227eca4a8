// Pointer and keyboard synthesis through the XTest extension.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/facilities.h"
#include "platform/x11/display.h"
#include "platform/x11/own_events.h"

namespace pemble {

namespace {

constexpr int WHEEL_DELTA = 120;  // Windows wheel units per notch
constexpr double GLIDE_STEP_SECONDS = 0.01;

// Names match exactly and in lower case: "a" and "7" pass, while "A" or "f1" throws.
KeySym key_sym(const std::string& name) {
  static const std::pair<const char*, KeySym> named[] = {
      {"ctrl", XK_Control_L}, {"command", XK_Super_L}, {"shift", XK_Shift_L},
      {"alt", XK_Alt_L},      {"home", XK_Home},       {"end", XK_End},
      {"down", XK_Down},      {"up", XK_Up},           {"left", XK_Left},
      {"right", XK_Right},    {"enter", XK_Return},    {"return", XK_Return},
      {"tab", XK_Tab},        {"escape", XK_Escape},   {"backspace", XK_BackSpace},
      {"delete", XK_Delete},  {"space", XK_space},
  };
  for (const auto& [key, sym] : named) {
    if (name == key) return sym;
  }
  if (name.size() == 1 &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
    return XStringToKeysym(name.c_str());
  }
  throw PlatformError("unknown key name: " + name);
}

// Every event takes the same path: a public call presses through Held, which runs before_event and
// then key or button, and these note the event before sending it. The closing sync turns a server
// error into an exception.
class X11Input final : public InputFacility {
 public:
  X11Input() {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(x_, &event_base, &error_base, &major, &minor)) {
      throw PlatformError("the X server has no XTest extension");
    }
  }

  void move_to(int x, int y, double duration_seconds) override {
    const auto [from_x, from_y] = pointer();
    // A glide of 0.5 s makes 50 steps with 10 ms between them. One of 0.025 s makes 2 steps with
    // 12.5 ms, and a zero or negative duration jumps in one step.
    const int steps = duration_seconds > 0
                          ? std::max(1, static_cast<int>(duration_seconds / GLIDE_STEP_SECONDS))
                          : 1;
    const auto pause = std::chrono::duration<double>(duration_seconds / steps);
    for (int i = 1; i <= steps; ++i) {
      // Each position is computed from the starting point, so rounding errors don't add up and the
      // last step lands on the target. From 100 to 200 in 50 steps, x goes 102, 104 and so on to
      // 200.
      const int step_x =
          from_x + static_cast<int>(std::lround(static_cast<double>(x - from_x) * i / steps));
      const int step_y =
          from_y + static_cast<int>(std::lround(static_cast<double>(y - from_y) * i / steps));
      motion(step_x, step_y);
      // Without a flush Xlib would buffer the steps and send them in a burst, and the glide would
      // not be seen.
      XFlush(x_);
      if (i < steps) std::this_thread::sleep_for(pause);
    }
    sync();
  }

  void double_click() override {
    Held held(*this);
    for (int i = 0; i < 2; ++i) {
      held.button_down(1);
      held.button_up(1);
    }
    held.done();
  }

  void click(int x, int y) override {
    Held held(*this);
    motion(x, y);
    held.button_down(1);
    held.button_up(1);
    held.done();
  }

  void press(const std::string& key, int presses) override {
    // Looked up before anything is pressed, so an unknown key throws with no event sent.
    const KeyCode code = key_code(key);
    Held held(*this);
    for (int i = 0; i < presses; ++i) {
      held.key_down(code);
      held.key_up(code);
    }
    held.done();
  }

  void hotkey(const std::vector<std::string>& keys) override {
    std::vector<KeyCode> codes;
    for (const auto& key : keys) codes.push_back(key_code(key));
    Held held(*this);
    for (KeyCode code : codes) held.key_down(code);
    // Released in reverse order: ctrl, shift, a goes down in that order and comes up as a, shift,
    // ctrl, so the modifiers enclose the last key.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) held.key_up(*it);
    held.done();
  }

  void scroll(int amount) override {
    if (amount == 0) return;
    // X has no fine wheel: turn the Windows amount into whole notches (buttons 4 up, 5 down).
    const int notches =
        std::max(1, static_cast<int>(std::lround(std::abs(amount) / double(WHEEL_DELTA))));
    const unsigned button = amount < 0 ? 5 : 4;
    Held held(*this);
    for (int i = 0; i < notches; ++i) {
      held.button_down(button);
      held.button_up(button);
    }
    held.done();
  }

 private:
  // Keys and buttons pressed by one call: the check before every press may end the call, and then
  // whatever is still held down is let up before the check's error goes on.
  class Held {
   public:
    explicit Held(X11Input& input) : input_(input) {}
    // After a normal call both lists are empty and nothing is sent. When before_event threw, the
    // releases go out without asking it again. XSync is called directly because sync may throw,
    // which would end the process during unwinding.
    ~Held() {
      for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) input_.key(*it, false);
      for (unsigned button : buttons_) input_.button(button, false);
      if (!keys_.empty() || !buttons_.empty()) XSync(input_.x_, False);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // The code is recorded only after before_event has let the press through, so the destructor
    // releases nothing that was never pressed. key_up has no such check, as a release must not be
    // held back.
    void key_down(KeyCode code) {
      input_.before_event();
      input_.key(code, true);
      keys_.push_back(code);
    }
    void key_up(KeyCode code) {
      input_.key(code, false);
      std::erase(keys_, code);
    }
    void button_down(unsigned button) {
      input_.before_event();
      input_.button(button, true);
      buttons_.push_back(button);
    }
    void button_up(unsigned button) {
      input_.button(button, false);
      std::erase(buttons_, button);
    }
    // Everything went out: waits for the server to take it, throwing when it refused.
    void done() { input_.sync(); }

   private:
    X11Input& input_;
    std::vector<KeyCode> keys_;
    std::vector<unsigned> buttons_;
  };

  void motion(int x, int y) {
    before_event();
    // Where the server would put the pointer, so that the noted motion is the one it reports.
    x = std::clamp(x, 0, std::max(0, DisplayWidth(x_.get(), DefaultScreen(x_.get())) - 1));
    y = std::clamp(y, 0, std::max(0, DisplayHeight(x_.get(), DefaultScreen(x_.get())) - 1));
    x11::note_own_motion(x, y);
    XTestFakeMotionEvent(x_, -1, x, y, CurrentTime);
  }

  void key(KeyCode code, bool down) {
    // Noted first: the watch records on another connection and thread, and could otherwise see the
    // event before its note and take it for the user's.
    x11::note_own_key(code, down);
    XTestFakeKeyEvent(x_, code, down ? True : False, CurrentTime);
  }

  void button(unsigned number, bool down) {
    x11::note_own_button(number, down);
    XTestFakeButtonEvent(x_, number, down ? True : False, CurrentTime);
  }

  std::pair<int, int> pointer() {
    Window root = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned mask = 0;
    XQueryPointer(x_, x_.root(), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
    return {root_x, root_y};
  }

  KeyCode key_code(const std::string& key) {
    // XKeysymToKeycode gives 0 when no key of the current layout produces the symbol.
    const KeyCode code = XKeysymToKeycode(x_, key_sym(key));
    if (code == 0) throw PlatformError("no key on the keyboard for: " + key);
    return code;
  }

  void sync() {
    const unsigned long before = x11::error_count(x_);
    // XSync waits until the server has handled the requests sent so far, and their errors reach
    // the handler meanwhile. A count that changed across it therefore means a refusal.
    XSync(x_, False);
    if (x11::error_count(x_) != before) throw PlatformError("the X server refused synthetic input");
  }

  x11::Connection x_;
};

}  // namespace

std::unique_ptr<InputFacility> make_input_facility() { return std::make_unique<X11Input>(); }

}  // namespace pemble
