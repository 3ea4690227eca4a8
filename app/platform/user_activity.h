#pragma once

// Whether the person at the computer is using it. Where the platform tells the user's input from
// the program's event by event (user_input_idle_seconds), that is the user's idle time. Otherwise
// the platform's idle time counts every input event, the program's own synthetic ones too, and
// UserActivity keeps the time of the program's last injected event and counts only input after it
// as the user's (a user's event among the program's own is then not seen). Free of platform
// headers.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/facilities.h"

namespace pemble {

// The user moved the mouse or typed while the program was about to drive the desktop: the step is
// left undone.
class UserTookOverError : public std::runtime_error {
 public:
  UserTookOverError() : std::runtime_error("user_took_over") {}
};

// Input that lands this long after the program's own last injected event is still taken for the
// program's: the platforms register an event a few milliseconds after it was sent and count time in
// coarse ticks (Windows: about 16 ms).
inline constexpr double OWN_INPUT_SLACK_SECONDS = 0.1;

class UserActivity {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Seconds since the last input of any kind, the program's included; nullopt when the platform
  // cannot tell (no screen-saver extension, no display).
  using IdleReader = std::function<std::optional<double>()>;
  using Clock = std::function<TimePoint()>;

  // Without a clock, steady_clock. `user_idle`, when given and able to tell, is the time since the
  // user's own last input, the program's events already told apart; `system_idle` serves when it
  // cannot.
  explicit UserActivity(IdleReader system_idle, Clock clock = {}, IdleReader user_idle = {});

  TimePoint now() const;

  // Seconds since the user's own last input; nullopt when the platform cannot tell now. Input
  // before the first reading counts as the user's.
  std::optional<double> user_idle_seconds();

  // Reads the platform's idle time now, so that a user's input just before the program's own is not
  // hidden by it. The program calls it right before it injects an event.
  void observe();
  // The program has just injected an event (and the platform has taken it).
  void own_input_sent();
  // Runs `inject`, which injects events, between observe() and own_input_sent(); the events count
  // as the program's own also when it fails, as some may have gone out before. Answers its result.
  template <typename Inject>
  auto as_own_input(Inject&& inject) -> std::invoke_result_t<Inject&>;

  // From now on the user's input after `since` makes the program let go: check_user_away throws.
  void yield_to_input_after(TimePoint since);
  // Whether the user made input after the point given to yield_to_input_after (false before any
  // such point, and when the platform cannot tell).
  bool taken_over();
  // Throws UserTookOverError when taken_over().
  void check_user_away();
  // Whether the user made input after `since`; true also when the platform cannot tell now.
  bool input_since(TimePoint since);

 private:
  std::optional<TimePoint> _user_last_input_locked(TimePoint now);
  void _observe_locked(TimePoint now);

  IdleReader system_idle_;
  Clock clock_;
  IdleReader user_idle_;
  std::mutex mutex_;
  bool known_ = false;  // the last reading told the idle time
  std::optional<TimePoint> last_user_;
  std::optional<TimePoint> last_own_;
  std::optional<TimePoint> yield_after_;
};

// Input that tells `activity` about every event it injects through `inner`: observed just before,
// marked as the program's own just after. Before every single event of `inner` (each step of a
// glide, each key), the user's input since the point given to yield_to_input_after stops it
// (UserTookOverError).
class OwnInputMarker final : public InputFacility {
 public:
  OwnInputMarker(std::shared_ptr<InputFacility> inner, std::shared_ptr<UserActivity> activity);

  void move_to(int x, int y, double duration_seconds) override;
  void double_click() override;
  void click(int x, int y) override;
  void press(const std::string& key, int presses = 1) override;
  void hotkey(const std::vector<std::string>& keys) override;
  void scroll(int amount) override;

 private:
  std::shared_ptr<InputFacility> inner_;
  std::shared_ptr<UserActivity> activity_;
};

template <typename Inject>
auto UserActivity::as_own_input(Inject&& inject) -> std::invoke_result_t<Inject&> {
  observe();
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Inject&>>) {
      inject();
      own_input_sent();
    } else {
      auto result = inject();
      own_input_sent();
      return result;
    }
  } catch (...) {
    own_input_sent();
    throw;
  }
}

}  // namespace pemble
