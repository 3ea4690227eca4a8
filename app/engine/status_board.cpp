#include "engine/status_board.h"

#include <utility>

#include "base/diagnostics.h"
#include "support/threads.h"
#include "platform/user_activity.h"
#include "support/time.h"

namespace pemble {

StatusBoard::StatusBoard(std::shared_ptr<UserActivity> user_activity)
    : user_activity_(std::move(user_activity)) {}

bool StatusBoard::enabled() {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void StatusBoard::refuse(MonitorStatus status, const std::string& message) {
  std::lock_guard lock(mutex_);
  enabled_ = false;
  status_ = status;
  message_ = message;
}

void StatusBoard::started() {
  std::lock_guard lock(mutex_);
  enabled_ = true;
  status_ = MonitorStatus::monitoring;
  message_.clear();
  current_target_.reset();
}

bool StatusBoard::stopped() {
  std::lock_guard lock(mutex_);
  const bool was_enabled = enabled_;
  enabled_ = false;
  ai_timeout_alert_ = false;
  last_failure_.reset();
  paused_until_.reset();
  if (was_enabled) _set_status(MonitorStatus::stopped);
  return was_enabled;
}

void StatusBoard::loop_failed(const StopSignal& stop_signal, const std::string& message) {
  std::lock_guard lock(mutex_);
  if (stop_signal.is_set()) return;
  enabled_ = false;
  _set_status(MonitorStatus::error, message);
}

bool StatusBoard::pause_for(std::chrono::duration<double> duration) {
  std::lock_guard lock(mutex_);
  if (!enabled_) return false;
  const auto length = std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
  paused_until_ = std::chrono::steady_clock::now() + length;
  paused_until_text_ = format_utc(
      std::chrono::system_clock::now() +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(duration));
  _set_status(MonitorStatus::paused_by_user);
  log_event("monitor_paused", {{"seconds", duration.count()}});
  return true;
}

bool StatusBoard::resume() {
  std::lock_guard lock(mutex_);
  if (!_paused()) return false;
  paused_until_.reset();
  if (enabled_) _set_status(MonitorStatus::monitoring);
  log_event("monitor_resumed");
  return true;
}

bool StatusBoard::paused() {
  std::lock_guard lock(mutex_);
  return _paused();
}

bool StatusBoard::_paused() {
  if (!paused_until_) return false;
  if (std::chrono::steady_clock::now() < *paused_until_) return true;
  paused_until_.reset();
  if (enabled_ && status_ == MonitorStatus::paused_by_user) _set_status(MonitorStatus::monitoring);
  log_event("monitor_pause_ended");
  return false;
}

MonitorSnapshot StatusBoard::snapshot(std::int64_t selected_target_count, bool test_mode) {
  std::lock_guard lock(mutex_);
  // First: a pause that has run out gives its status back before the status is read.
  const bool paused = _paused();
  return MonitorSnapshot{
      .enabled = enabled_,
      .test_mode = test_mode,
      .status = status_,
      .message = message_,
      .current_target = current_target_,
      .ai_timeout_alert = ai_timeout_alert_,
      .selected_target_count = selected_target_count,
      .last_failure = last_failure_,
      .paused = paused,
      .paused_until = paused ? std::optional<std::string>(paused_until_text_) : std::nullopt,
  };
}

void StatusBoard::set_cycle_status(const StopSignal& stop_signal, MonitorStatus status,
                                   const std::string& message, std::optional<std::string> target) {
  std::lock_guard lock(mutex_);
  if (stop_signal.is_set()) return;
  if (status == MonitorStatus::error && target) {
    last_failure_ = MonitorFailure{*target, message, utc_now()};
  }
  if (_paused()) return;
  if (_holds_took_over(status)) return;
  took_over_at_.reset();
  _set_status(status, message, std::move(target));
}

void StatusBoard::exchange_recorded(const std::string& target_name) {
  std::lock_guard lock(mutex_);
  if (last_failure_ && last_failure_->target == target_name) last_failure_.reset();
}

void StatusBoard::clear_ai_alert() {
  std::lock_guard lock(mutex_);
  ai_timeout_alert_ = false;
}

void StatusBoard::raise_ai_alert(const StopSignal& stop_signal) {
  std::lock_guard lock(mutex_);
  // Stop clears the alert; a request that ran out after stop does not raise it again.
  if (!stop_signal.is_set()) ai_timeout_alert_ = true;
}

void StatusBoard::user_took_over() {
  if (!user_activity_) return;
  const auto now = user_activity_->now();
  std::lock_guard lock(mutex_);
  took_over_at_ = now;
}

void StatusBoard::_set_status(MonitorStatus status, const std::string& message,
                              std::optional<std::string> target) {
  status_ = status;
  message_ = message;
  current_target_ = std::move(target);
}

bool StatusBoard::_holds_took_over(MonitorStatus status) const {
  if (!took_over_at_ || !user_activity_ || status_ != MonitorStatus::user_took_over) return false;
  if (status != MonitorStatus::waiting && status != MonitorStatus::waiting_for_user_idle &&
      status != MonitorStatus::monitoring) {
    return false;
  }
  return user_activity_->now() - *took_over_at_ < USER_TOOK_OVER_HOLD;
}

}  // namespace pemble
