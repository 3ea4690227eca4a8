#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/monitor.h"
#include "engine/monitor_status.h"

namespace pemble {

class StopSignal;
class UserActivity;

// What the monitor shows of itself: on or off, its status, the chat it works on, the AI timeout
// alert, the last failure, a pause of the user's. The driver and the cycles write it, the
// snapshot reads it; one plain mutex guards it, never held while LINE, the model or the database
// is asked anything.
class StatusBoard {
 public:
  // With a user activity "user_took_over" is held for USER_TOOK_OVER_HOLD (on its clock).
  explicit StatusBoard(std::shared_ptr<UserActivity> user_activity);

  bool enabled();
  // Start was refused: monitoring is off, showing why.
  void refuse(MonitorStatus status, const std::string& message);
  // Monitoring is on: "monitoring", no message, no current target.
  void started();
  // Monitoring is off: the alert, the last failure and a pause are forgotten; "stopped" when it
  // had been on (the result).
  bool stopped();
  // The loop ended on an error outside the guarded sections: monitoring is off, showing it
  // (unless the loop's stop signal was set first).
  void loop_failed(const StopSignal& stop_signal, const std::string& message);

  // A pause of the user's for `duration`; false when monitoring is off.
  bool pause_for(std::chrono::duration<double> duration);
  // Ends a pause at once; false when there was none.
  bool resume();
  // Whether a pause of the user's holds now (one that has run out is forgotten, giving its status
  // back).
  bool paused();

  MonitorSnapshot snapshot(std::int64_t selected_target_count, bool test_mode);

  // A status change from a cycle: dropped once that cycle's stop signal is set, so that a cycle
  // still finishing after stop never replaces "stopped". An "error" for a target is also kept as
  // the last failure; a pause's status stays until the pause ends.
  void set_cycle_status(const StopSignal& stop_signal, MonitorStatus status,
                        const std::string& message = "",
                        std::optional<std::string> target = std::nullopt);
  // The target's exchange was recorded: its last failure is over.
  void exchange_recorded(const std::string& target_name);
  // A request to the model begins: the alert of an earlier one is over.
  void clear_ai_alert();
  // A request to the model ran out of time (a request that ran out after stop raises nothing).
  void raise_ai_alert(const StopSignal& stop_signal);
  // The user took over just now: "user_took_over" is held from here (with a user activity).
  void user_took_over();

 private:
  void _set_status(MonitorStatus status, const std::string& message = "",
                   std::optional<std::string> target = std::nullopt);
  bool _paused();
  // Whether "user_took_over" stays instead of `status`: a cycle that only waits (for new
  // messages, for the user to step away) keeps it for USER_TOOK_OVER_HOLD.
  bool _holds_took_over(MonitorStatus status) const;

  const std::shared_ptr<UserActivity> user_activity_;
  std::mutex mutex_;
  bool enabled_ = false;
  MonitorStatus status_ = MonitorStatus::stopped;
  std::string message_;
  std::optional<std::string> current_target_;
  bool ai_timeout_alert_ = false;
  std::optional<MonitorFailure> last_failure_;
  std::optional<std::chrono::steady_clock::time_point> paused_until_;
  std::string paused_until_text_;  // the same moment on the wall clock
  // When the user last took over (the user activity's clock).
  std::optional<std::chrono::steady_clock::time_point> took_over_at_;
};

}  // namespace pemble
