// The user's input told from the program's own, event by event, through low-level keyboard and
// mouse hooks on a thread of their own with its message loop: an event that Windows marks as
// injected (LLKHF_INJECTED, LLMHF_INJECTED) and that carries the program's mark is the program's;
// every other one, hardware or another program's SendInput, is the user's. A pointer "move" that
// leaves the pointer where it was, or that puts it back where the mouse itself last left it, is
// nobody's: the window system reports one when a window opens or goes away under the pointer (Wine
// does, from the X server's crossing events, at the X pointer's place, which SendInput may not have
// moved).

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/facilities.h"
#include "platform/win32/own_input.h"

namespace pemble {

namespace {

using Clock = std::chrono::steady_clock;

// How long after the program set the pointer's place a move there is still taken for that.
constexpr auto OWN_CURSOR_LIFETIME = std::chrono::milliseconds(500);

class InputWatch {
 public:
  // Made once and never destroyed: the hooks' thread runs until the process ends.
  static InputWatch& instance() {
    static InputWatch* watch = new InputWatch();
    return *watch;
  }

  std::optional<double> user_idle_seconds() {
    std::call_once(start_once_, [this] { _start(); });
    if (!running_) return std::nullopt;
    std::lock_guard lock(mutex_);
    return std::chrono::duration<double>(Clock::now() - last_user_).count();
  }

  void note_cursor(POINT point) {
    std::lock_guard lock(mutex_);
    cursor_ = point;
    cursor_at_ = Clock::now();
  }

 private:
  InputWatch() = default;

  void _start() {
    const std::optional<double> idle = system_idle_seconds();
    {
      std::lock_guard lock(mutex_);
      last_user_ = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(idle.value_or(0)));
    }
    POINT place{};
    if (GetCursorPos(&place)) {
      std::lock_guard lock(mutex_);
      pointer_ = hardware_pointer_ = place;
    }
    std::promise<bool> hooked;
    std::future<bool> answer = hooked.get_future();
    std::thread([this, &hooked] { _run(hooked); }).detach();
    running_ = answer.get();
  }

  void _run(std::promise<bool>& hooked) {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    const HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, &InputWatch::_keyboard, module, 0);
    const HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, &InputWatch::_mouse, module, 0);
    if (keyboard == nullptr || mouse == nullptr) {
      if (keyboard != nullptr) UnhookWindowsHookEx(keyboard);
      if (mouse != nullptr) UnhookWindowsHookEx(mouse);
      hooked.set_value(false);
      return;
    }
    hooked.set_value(true);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  static LRESULT CALLBACK _keyboard(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION) {
      const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
      const bool own = (event->flags & LLKHF_INJECTED) != 0 &&
                       event->dwExtraInfo == win32::OWN_INPUT_MARK;
      if (!own) instance()._user_input();
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  static LRESULT CALLBACK _mouse(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION) {
      const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
      const bool marked =
          (event->flags & LLMHF_INJECTED) != 0 && event->dwExtraInfo == win32::OWN_INPUT_MARK;
      const bool injected = (event->flags & LLMHF_INJECTED) != 0;
      if (!instance()._moved_by_program(marked, injected, wparam, event->pt)) {
        instance()._user_input();
      }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  // Whether the mouse event is the program's own or no move at all; keeps where the pointer is.
  bool _moved_by_program(bool marked, bool injected, WPARAM message, POINT point) {
    std::lock_guard lock(mutex_);
    const bool move = message == WM_MOUSEMOVE;
    const auto at = [&](const std::optional<POINT>& place) {
      return place && point.x == place->x && point.y == place->y;
    };
    const bool stayed = move && (at(pointer_) || (!injected && at(hardware_pointer_)));
    pointer_ = point;
    if (!injected) hardware_pointer_ = point;
    if (marked || stayed) return true;
    return move && cursor_at_ && point.x == cursor_.x && point.y == cursor_.y &&
           Clock::now() - *cursor_at_ < OWN_CURSOR_LIFETIME;
  }

  void _user_input() {
    std::lock_guard lock(mutex_);
    last_user_ = Clock::now();
  }

  std::once_flag start_once_;
  std::atomic<bool> running_ = false;
  std::mutex mutex_;
  Clock::time_point last_user_;
  POINT cursor_{};
  std::optional<Clock::time_point> cursor_at_;
  std::optional<POINT> pointer_;           // where the last mouse event put the pointer
  std::optional<POINT> hardware_pointer_;  // where the last mouse event not injected put it
};

}  // namespace

namespace win32 {

void note_own_cursor_position(POINT point) { InputWatch::instance().note_cursor(point); }

}  // namespace win32

std::optional<double> user_input_idle_seconds() { return InputWatch::instance().user_idle_seconds(); }

}  // namespace pemble
