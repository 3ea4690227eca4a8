// Pointer and keyboard synthesis through SendInput, every event marked as the program's own and
// sent on its own, so that the check before each one can end a step between two of them.

#include "platform/win32/own_input.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "platform/facilities.h"

namespace pemble {

namespace {

// Seconds between two points of a glide.
constexpr double GLIDE_STEP_SECONDS = 0.01;

// The extended flag sets the grey arrows, Home, End and Delete apart from the same keys on the
// numeric keypad, with which they share scan codes.
struct Key {
  WORD code;
  bool extended;
};

// Names match in lower case, so "A" or "Ctrl" throws. Letters and digits need no table, as their
// virtual-key codes equal the upper-case ASCII codes: "c" gives 67 and "7" gives 55.
Key key_of(const std::string& name) {
  static const std::pair<const char*, Key> named[] = {
      {"ctrl", {VK_CONTROL, false}},   {"command", {VK_LWIN, true}},
      {"shift", {VK_SHIFT, false}},    {"alt", {VK_MENU, false}},
      {"home", {VK_HOME, true}},       {"end", {VK_END, true}},
      {"down", {VK_DOWN, true}},       {"up", {VK_UP, true}},
      {"left", {VK_LEFT, true}},       {"right", {VK_RIGHT, true}},
      {"enter", {VK_RETURN, false}},   {"return", {VK_RETURN, false}},
      {"tab", {VK_TAB, false}},        {"escape", {VK_ESCAPE, false}},
      {"backspace", {VK_BACK, false}}, {"delete", {VK_DELETE, true}},
      {"space", {VK_SPACE, false}},
  };
  for (const auto& [key, value] : named) {
    if (name == key) return value;
  }
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
    return {static_cast<WORD>(name[0] - 'a' + 'A'), false};
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
    return {static_cast<WORD>(name[0]), false};
  throw PlatformError("unknown key name: " + name);
}

INPUT key_input(const Key& key, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key.code;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key.code, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = (key.extended ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
  input.ki.dwExtraInfo = win32::OWN_INPUT_MARK;
  return input;
}

INPUT mouse_input(DWORD flags, DWORD data = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  input.mi.mouseData = data;
  input.mi.dwExtraInfo = win32::OWN_INPUT_MARK;
  return input;
}

void send(INPUT input) {
  if (SendInput(1, &input, sizeof(INPUT)) != 1)
    throw PlatformError("the system refused synthetic input");
}

// Absolute pointer positions are given on a 0..65535 grid over the whole virtual desktop.
INPUT move_input(int x, int y) {
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  // A metric is 0 when the call fails; at least 2 keeps the divisor width - 1 from being zero.
  const int width = std::max(2, GetSystemMetrics(SM_CXVIRTUALSCREEN));
  const int height = std::max(2, GetSystemMetrics(SM_CYVIRTUALSCREEN));
  INPUT input = mouse_input(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK);
  // The first pixel maps to 0 and the last to 65535: on a desktop 1920 wide starting at 0, x = 960
  // gives 960 * 65535 / 1919, rounded to 32785. Subtracting left matters when a monitor lies left
  // of the primary one and x is negative.
  input.mi.dx = static_cast<LONG>(std::lround((x - left) * 65535.0 / (width - 1)));
  input.mi.dy = static_cast<LONG>(std::lround((y - top) * 65535.0 / (height - 1)));
  return input;
}

class Win32Input final : public InputFacility {
 public:
  void move_to(int x, int y, double duration_seconds) override {
    POINT from{x, y};
    GetCursorPos(&from);
    // 0.25 seconds makes 25 steps with 24 pauses of 10 ms between them; 0.005 would make none and
    // is raised to one. A zero or negative duration jumps in one step, which does not sleep.
    const int steps = duration_seconds > 0
                          ? std::max(1, static_cast<int>(duration_seconds / GLIDE_STEP_SECONDS))
                          : 1;
    const auto pause = std::chrono::duration<double>(duration_seconds / steps);
    for (int i = 1; i <= steps; ++i) {
      before_event();
      // Each point is worked out from the start, not from the point before, so rounding does not
      // add up and the last step aims exactly at the target.
      send(move_input(
          from.x + static_cast<int>(std::lround(static_cast<double>(x - from.x) * i / steps)),
          from.y + static_cast<int>(std::lround(static_cast<double>(y - from.y) * i / steps))));
      if (i < steps) std::this_thread::sleep_for(pause);
    }
    land_on(x, y);
  }

  void double_click() override {
    Held held(*this);
    for (int i = 0; i < 2; ++i) {
      held.button_down();
      held.button_up();
    }
  }

  void click(int x, int y) override {
    before_event();
    send(move_input(x, y));
    land_on(x, y);
    Held held(*this);
    held.button_down();
    held.button_up();
  }

  void press(const std::string& name, int presses) override {
    const Key key = key_of(name);
    Held held(*this);
    for (int i = 0; i < presses; ++i) {
      held.key_down(key);
      held.key_up(key);
    }
  }

  void hotkey(const std::vector<std::string>& names) override {
    std::vector<Key> keys;
    // The names are resolved before the first press, so an unknown one throws with no key down.
    // For ctrl, shift, a the keys go down in that order and up as a, shift, ctrl.
    for (const auto& name : names) keys.push_back(key_of(name));
    Held held(*this);
    for (const Key& key : keys) held.key_down(key);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) held.key_up(*it);
  }

  void scroll(int amount) override {
    if (amount == 0) return;
    before_event();
    // A negative amount travels as its two's complement in the unsigned field: -120 becomes
    // 4294967176, which Windows reads as one notch back.
    send(mouse_input(MOUSEEVENTF_WHEEL, static_cast<DWORD>(amount)));
  }

 private:
  // Keys and the left button pressed by one call: the check before every press may end the call,
  // and then whatever is still held down is let up before the check's error goes on.
  class Held {
   public:
    explicit Held(Win32Input& input) : input_(input) {}
    ~Held() {
      // After a call that ran to its end nothing is listed any more; after an error the last key
      // pressed goes up first, as in hotkey.
      for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) release(key_input(*it, false));
      if (button_) release(mouse_input(MOUSEEVENTF_LEFTUP));
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    void key_down(const Key& key) {
      input_.before_event();
      send(key_input(key, true));
      keys_.push_back(key);
    }
    void key_up(const Key& key) {
      // No check comes before a release, so it cannot leave the key down. If send throws, the key
      // is still listed and the destructor tries once more.
      send(key_input(key, false));
      std::erase_if(keys_, [&](const Key& held) { return held.code == key.code; });
    }
    void button_down() {
      input_.before_event();
      send(mouse_input(MOUSEEVENTF_LEFTDOWN));
      button_ = true;
    }
    void button_up() {
      send(mouse_input(MOUSEEVENTF_LEFTUP));
      button_ = false;
    }

   private:
    // The result is ignored, since an exception leaving a destructor would end the program.
    static void release(INPUT input) { SendInput(1, &input, sizeof(INPUT)); }

    Win32Input& input_;
    std::vector<Key> keys_;
    bool button_ = false;
  };

  // The normalised grid can miss a pixel on some desktop sizes; the last step lands exactly.
  static void land_on(int x, int y) {
    POINT now{};
    if (GetCursorPos(&now) && (now.x != x || now.y != y)) {
      // Noted before the move, because SetCursorPos cannot carry the program's mark and the mouse
      // hook would otherwise take the move for the user's.
      win32::note_own_cursor_position(POINT{x, y});
      SetCursorPos(x, y);
    }
  }
};

}  // namespace

std::unique_ptr<InputFacility> make_input_facility() { return std::make_unique<Win32Input>(); }

}  // namespace pemble
