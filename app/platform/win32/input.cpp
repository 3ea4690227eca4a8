// Pointer and keyboard synthesis through SendInput.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "platform/facilities.h"

namespace pemble {

namespace {

constexpr double GLIDE_STEP_SECONDS = 0.01;

struct Key {
  WORD code;
  bool extended;
};

// Names match exactly and in lower case. Letters and digits need no table, as their virtual-key
// codes are the ASCII codes of the capital letter or digit: "a" gives 0x41. Any other name throws.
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

// The scan code is filled in as well, for programs that read it instead of the virtual key.
INPUT key_input(const Key& key, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key.code;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key.code, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = (key.extended ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
  return input;
}

INPUT mouse_input(DWORD flags, DWORD data = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  input.mi.mouseData = data;
  return input;
}

// Passes the whole batch in one SendInput call, so that no other input gets between its events.
// When fewer are accepted it throws, though the earlier ones may already have taken effect.
void send(std::vector<INPUT> inputs) {
  if (inputs.empty()) return;
  const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  if (sent != inputs.size()) throw PlatformError("the system refused synthetic input");
}

// Absolute pointer positions are given on a 0..65535 grid over the whole virtual desktop.
INPUT move_input(int x, int y) {
  // The origin is negative when a monitor lies left of or above the primary one.
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  // At least 2, so that the divisions by width - 1 and height - 1 never divide by zero.
  const int width = std::max(2, GetSystemMetrics(SM_CXVIRTUALSCREEN));
  const int height = std::max(2, GetSystemMetrics(SM_CYVIRTUALSCREEN));
  INPUT input = mouse_input(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK);
  // With left = -1920 and width = 3840, x = 0 becomes 1920 * 65535 / 3839, rounded to 32776.
  input.mi.dx = static_cast<LONG>(std::lround((x - left) * 65535.0 / (width - 1)));
  input.mi.dy = static_cast<LONG>(std::lround((y - top) * 65535.0 / (height - 1)));
  return input;
}

class Win32Input final : public InputFacility {
 public:
  void move_to(int x, int y, double duration_seconds) override {
    // Starts as the target, so if the position cannot be read, every step simply goes there.
    POINT from{x, y};
    GetCursorPos(&from);
    // A duration of 0.055 gives 5 steps with pauses of 0.011 seconds; zero, negative or very short
    // durations give a single step and no pause.
    const int steps = duration_seconds > 0
                          ? std::max(1, static_cast<int>(duration_seconds / GLIDE_STEP_SECONDS))
                          : 1;
    const auto pause = std::chrono::duration<double>(duration_seconds / steps);
    for (int i = 1; i <= steps; ++i) {
      // Each point is computed from the start, not from the last point, so rounding errors do not
      // add up and step i == steps is exactly the target.
      send({move_input(
          from.x + static_cast<int>(std::lround(static_cast<double>(x - from.x) * i / steps)),
          from.y + static_cast<int>(std::lround(static_cast<double>(y - from.y) * i / steps)))});
      if (i < steps) std::this_thread::sleep_for(pause);
    }
    land_on(x, y);
  }

  void double_click() override {
    send({mouse_input(MOUSEEVENTF_LEFTDOWN), mouse_input(MOUSEEVENTF_LEFTUP),
          mouse_input(MOUSEEVENTF_LEFTDOWN), mouse_input(MOUSEEVENTF_LEFTUP)});
  }

  // The pointer is placed and corrected before the button goes down, so the press lands on the
  // exact pixel.
  void click(int x, int y) override {
    send({move_input(x, y)});
    land_on(x, y);
    send({mouse_input(MOUSEEVENTF_LEFTDOWN), mouse_input(MOUSEEVENTF_LEFTUP)});
  }

  // The name is looked up first, so an unknown one throws even when presses is zero or less, which
  // otherwise sends nothing.
  void press(const std::string& name, int presses) override {
    const Key key = key_of(name);
    std::vector<INPUT> inputs;
    for (int i = 0; i < presses; ++i) {
      inputs.push_back(key_input(key, true));
      inputs.push_back(key_input(key, false));
    }
    send(std::move(inputs));
  }

  void hotkey(const std::vector<std::string>& names) override {
    // All names are resolved before anything is sent, so an unknown one cannot leave earlier keys
    // held down.
    std::vector<Key> keys;
    for (const auto& name : names) keys.push_back(key_of(name));
    std::vector<INPUT> inputs;
    for (const Key& key : keys) inputs.push_back(key_input(key, true));
    // Keys are released in reverse order: ctrl, shift, tab go down in that order, and tab comes up
    // first, ctrl last.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) inputs.push_back(key_input(*it, false));
    send(std::move(inputs));
  }

  void scroll(int amount) override {
    if (amount == 0) return;
    // The cast keeps the bits of a negative amount, which Windows reads back as signed: positive
    // turns the wheel forward, negative towards the user.
    send({mouse_input(MOUSEEVENTF_WHEEL, static_cast<DWORD>(amount))});
  }

 private:
  // The normalised grid can miss a pixel on some desktop sizes; the last step lands exactly.
  static void land_on(int x, int y) {
    POINT now{};
    if (GetCursorPos(&now) && (now.x != x || now.y != y)) SetCursorPos(x, y);
  }
};

}  // namespace

std::unique_ptr<InputFacility> make_input_facility() { return std::make_unique<Win32Input>(); }

}  // namespace pemble
