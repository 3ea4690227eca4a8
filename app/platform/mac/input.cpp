// Pointer and keyboard synthesis on macOS through Quartz events (CGEvent), posted to the HID event
// tap. The program needs the user's accessibility permission for them to take effect.

#include <ApplicationServices/ApplicationServices.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>

#include "platform/facilities.h"

namespace pemble {

namespace {

// ANSI virtual key codes (Carbon's kVK_* values).
const std::map<std::string, CGKeyCode>& key_codes() {
  // The codes name key positions on an ANSI keyboard, not characters. The map is built on the
  // first call and shared afterwards, so an iterator from one call can be compared with end() from
  // another, as key_code does.
  static const std::map<std::string, CGKeyCode> codes = {
      {"a", 0x00},       {"s", 0x01},     {"d", 0x02},   {"f", 0x03},         {"h", 0x04},
      {"g", 0x05},       {"z", 0x06},     {"x", 0x07},   {"c", 0x08},         {"v", 0x09},
      {"b", 0x0B},       {"q", 0x0C},     {"w", 0x0D},   {"e", 0x0E},         {"r", 0x0F},
      {"y", 0x10},       {"t", 0x11},     {"1", 0x12},   {"2", 0x13},         {"3", 0x14},
      {"4", 0x15},       {"6", 0x16},     {"5", 0x17},   {"9", 0x19},         {"7", 0x1A},
      {"8", 0x1C},       {"0", 0x1D},     {"o", 0x1F},   {"u", 0x20},         {"i", 0x22},
      {"p", 0x23},       {"l", 0x25},     {"j", 0x26},   {"k", 0x28},         {"n", 0x2D},
      {"m", 0x2E},       {"enter", 0x24}, {"tab", 0x30}, {"backspace", 0x33}, {"escape", 0x35},
      {"command", 0x37}, {"shift", 0x38}, {"alt", 0x3A}, {"ctrl", 0x3B},      {"home", 0x73},
      {"end", 0x77},     {"down", 0x7D},  {"up", 0x7E},
  };
  return codes;
}

// Gives 0 for a key that is no modifier, so hotkey can merge or clear the result for any key
// without testing it first.
CGEventFlags modifier_flag(const std::string& key) {
  if (key == "command") return kCGEventFlagMaskCommand;
  if (key == "shift") return kCGEventFlagMaskShift;
  if (key == "alt") return kCGEventFlagMaskAlternate;
  if (key == "ctrl") return kCGEventFlagMaskControl;
  return 0;
}

CGKeyCode key_code(const std::string& key) {
  const auto found = key_codes().find(key);
  if (found == key_codes().end()) throw PlatformError("unknown key name: " + key);
  return found->second;
}

// Events from the CGEventCreate functions belong to the caller and need one CFRelease. unique_ptr
// skips the deleter for null, which CFRelease would not accept.
struct EventReleaser {
  void operator()(CGEventRef event) const { CFRelease(event); }
};
using OwnedEvent = std::unique_ptr<std::remove_pointer_t<CGEventRef>, EventReleaser>;

// Takes ownership of the event, so callers pass a freshly created one straight in and must not
// release it. A failed creation arrives here as null and becomes an exception.
void post(CGEventRef raw) {
  OwnedEvent event(raw);
  if (!event) throw PlatformError("the system refused to make an input event");
  CGEventPost(kCGHIDEventTap, event.get());
}

// A newly created event carries the pointer's current location. If none can be made, the origin
// stands in.
CGPoint pointer_position() {
  OwnedEvent now(CGEventCreate(nullptr));
  return now ? CGEventGetLocation(now.get()) : CGPointMake(0, 0);
}

class QuartzInput final : public InputFacility {
 public:
  void move_to(int x, int y, double duration_seconds) override {
    const CGPoint from = pointer_position();
    // About 60 steps a second: 0.5 seconds gives 30 steps. A positive time too short for one step
    // still gets one, and one step jumps straight to the target without sleeping.
    const int steps =
        duration_seconds > 0 ? std::max(1, static_cast<int>(duration_seconds * 60)) : 1;
    // Counting from 1 to steps makes the last t exactly 1, so the glide ends on the requested
    // point whatever the rounding before it.
    for (int i = 1; i <= steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      const CGPoint at = CGPointMake(from.x + (x - from.x) * t, from.y + (y - from.y) * t);
      before_event();
      post(CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, at, kCGMouseButtonLeft));
      if (i < steps)
        std::this_thread::sleep_for(std::chrono::duration<double>(duration_seconds / steps));
    }
  }

  void double_click() override {
    const CGPoint at = pointer_position();
    for (int click = 1; click <= 2; ++click) {
      for (const CGEventType type : {kCGEventLeftMouseDown, kCGEventLeftMouseUp}) {
        // The hook runs only while the button is up. If it throws, no button is left held, and a
        // press is never parted from its release by it.
        if (type == kCGEventLeftMouseDown) before_event();
        OwnedEvent event(CGEventCreateMouseEvent(nullptr, type, at, kCGMouseButtonLeft));
        if (!event) throw PlatformError("the system refused to make an input event");
        // Click state 1 marks the first press and release, 2 the second pair; applications read
        // this field to recognise a double click.
        CGEventSetIntegerValueField(event.get(), kCGMouseEventClickState, click);
        CGEventPost(kCGHIDEventTap, event.get());
      }
    }
  }

  void click(int x, int y) override {
    const CGPoint at = CGPointMake(x, y);
    before_event();
    post(CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, at, kCGMouseButtonLeft));
    before_event();
    post(CGEventCreateMouseEvent(nullptr, kCGEventLeftMouseDown, at, kCGMouseButtonLeft));
    post(CGEventCreateMouseEvent(nullptr, kCGEventLeftMouseUp, at, kCGMouseButtonLeft));
  }

  // The name is looked up before the loop, so an unknown key throws before the hook runs or
  // anything is posted. A count of zero or less posts nothing.
  void press(const std::string& key, int presses) override {
    const CGKeyCode code = key_code(key);
    for (int i = 0; i < presses; ++i) {
      before_event();
      post(CGEventCreateKeyboardEvent(nullptr, code, true));
      post(CGEventCreateKeyboardEvent(nullptr, code, false));
    }
  }

  void hotkey(const std::vector<std::string>& keys) override {
    CGEventFlags flags = 0;
    for (const std::string& key : keys) key_code(key);  // every name is checked before any is held
    // The check comes once, before the first key: a chord is not left half held.
    before_event();
    for (const std::string& key : keys) {
      // The flags gather as keys go down, because a posted key event states its own modifiers. For
      // command and v, both key-down events carry the command flag, which makes the v a shortcut
      // rather than a letter.
      flags |= modifier_flag(key);
      OwnedEvent down(CGEventCreateKeyboardEvent(nullptr, key_code(key), true));
      if (!down) throw PlatformError("the system refused to make an input event");
      CGEventSetFlags(down.get(), flags);
      CGEventPost(kCGHIDEventTap, down.get());
    }
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
      // The flag is cleared before the key's own release is posted. With command and v, the v goes
      // up still flagged with command, then command goes up with no flags.
      flags &= ~modifier_flag(*key);
      OwnedEvent up(CGEventCreateKeyboardEvent(nullptr, key_code(*key), false));
      if (!up) throw PlatformError("the system refused to make an input event");
      CGEventSetFlags(up.get(), flags);
      CGEventPost(kCGHIDEventTap, up.get());
    }
  }

  void scroll(int amount) override {
    // Windows wheel units: 120 a notch; Quartz counts lines, about three a notch.
    const int lines = static_cast<int>(std::lround(amount * 3.0 / 120.0));
    // One notch of 120 gives 3 lines and -120 gives -3. Amounts from -19 to 19 round to 0 and
    // return before the hook is called; 20 is the smallest that scrolls up a line.
    if (lines == 0) return;
    before_event();
    post(CGEventCreateScrollWheelEvent(nullptr, kCGScrollEventUnitLine, 1, lines));
  }
};

}  // namespace

// The new facility has no hook, so before_event does nothing until the caller sets one.
std::unique_ptr<InputFacility> make_input_facility() { return std::make_unique<QuartzInput>(); }

}  // namespace pemble
