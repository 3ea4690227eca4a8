#include "platform/user_activity.h"

#include <utility>

namespace pemble {

namespace {

using Seconds = std::chrono::duration<double>;

UserActivity::TimePoint earlier_by(UserActivity::TimePoint point, double seconds) {
  return point - std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(seconds));
}

std::chrono::steady_clock::duration own_slack() {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      Seconds(OWN_INPUT_SLACK_SECONDS));
}

std::optional<double> read_idle(const UserActivity::IdleReader& reader) {
  try {
    return reader ? reader() : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

UserActivity::UserActivity(IdleReader system_idle, Clock clock, IdleReader user_idle)
    : system_idle_(std::move(system_idle)),
      clock_(std::move(clock)),
      user_idle_(std::move(user_idle)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

UserActivity::TimePoint UserActivity::now() const { return clock_(); }

void UserActivity::_observe_locked(TimePoint now) {
  // Told event by event: the program's own input is already left out.
  if (const std::optional<double> user = read_idle(user_idle_)) {
    known_ = true;
    const TimePoint last_input = earlier_by(now, *user < 0 ? 0 : *user);
    if (!last_user_ || last_input > *last_user_) last_user_ = last_input;
    return;
  }
  const std::optional<double> idle = read_idle(system_idle_);
  known_ = idle.has_value();
  if (!idle) return;
  const TimePoint last_input = earlier_by(now, *idle < 0 ? 0 : *idle);
  // The latest input is the program's own when it came no later than its last injected event
  // (give or take the platform's delay); the user's last input then stays what was seen before.
  if (last_own_ && last_input <= *last_own_ + own_slack()) return;
  if (!last_user_ || last_input > *last_user_) last_user_ = last_input;
}

void UserActivity::observe() {
  std::lock_guard lock(mutex_);
  _observe_locked(clock_());
}

void UserActivity::own_input_sent() {
  std::lock_guard lock(mutex_);
  last_own_ = clock_();
}

std::optional<UserActivity::TimePoint> UserActivity::_user_last_input_locked(TimePoint now) {
  _observe_locked(now);
  if (!known_) return std::nullopt;
  // Only the program's own input seen so far (the idle time could not be read before it): the
  // user's is taken to be no older than the program's last event.
  if (!last_user_) return last_own_;
  return last_user_;
}

std::optional<double> UserActivity::user_idle_seconds() {
  std::lock_guard lock(mutex_);
  const TimePoint now = clock_();
  const std::optional<TimePoint> last = _user_last_input_locked(now);
  if (!last) return std::nullopt;
  const double seconds = Seconds(now - *last).count();
  return seconds < 0 ? 0.0 : seconds;
}

void UserActivity::yield_to_input_after(TimePoint since) {
  std::lock_guard lock(mutex_);
  yield_after_ = since;
}

bool UserActivity::taken_over() {
  std::lock_guard lock(mutex_);
  if (!yield_after_) return false;
  const std::optional<TimePoint> last = _user_last_input_locked(clock_());
  return last_user_ && last && *last > *yield_after_;
}

bool UserActivity::input_since(TimePoint since) {
  std::lock_guard lock(mutex_);
  const std::optional<TimePoint> last = _user_last_input_locked(clock_());
  return !last || *last > since;
}

void UserActivity::check_user_away() {
  if (taken_over()) throw UserTookOverError();
}

OwnInputMarker::OwnInputMarker(std::shared_ptr<InputFacility> inner,
                               std::shared_ptr<UserActivity> activity)
    : inner_(std::move(inner)), activity_(std::move(activity)) {
  // Each event is first held against the user's input, then counted as the program's own (the one
  // before it has landed by now, within the platform's delay).
  inner_->set_before_each_event([activity = std::weak_ptr<UserActivity>(activity_)] {
    const std::shared_ptr<UserActivity> watching = activity.lock();
    if (!watching) return;
    watching->check_user_away();
    watching->own_input_sent();
  });
}

void OwnInputMarker::move_to(int x, int y, double duration_seconds) {
  activity_->as_own_input([&] { inner_->move_to(x, y, duration_seconds); });
}
void OwnInputMarker::double_click() {
  activity_->as_own_input([&] { inner_->double_click(); });
}
void OwnInputMarker::click(int x, int y) {
  activity_->as_own_input([&] { inner_->click(x, y); });
}
void OwnInputMarker::press(const std::string& key, int presses) {
  activity_->as_own_input([&] { inner_->press(key, presses); });
}
void OwnInputMarker::hotkey(const std::vector<std::string>& keys) {
  activity_->as_own_input([&] { inner_->hotkey(keys); });
}
void OwnInputMarker::scroll(int amount) {
  activity_->as_own_input([&] { inner_->scroll(amount); });
}

}  // namespace pemble
