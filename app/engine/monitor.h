#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/line_adapter.h"
#include "engine/monitor_status.h"
#include "storage/records.h"
#include "support/json.h"

namespace pemble {

class AiAdapter;
class Repository;
class StopSignal;
class UserActivity;

// The latest failure of a target's exchange, kept until that target's next successful exchange or
// until monitoring stops (the "error" status itself lasts only until the next status change).
struct MonitorFailure {
  std::string target;   // the target's name
  std::string message;  // the error status's message ("send_failed", "processing_failed: ...")
  std::string at;       // when it happened (utc_now)

  bool operator==(const MonitorFailure&) const = default;
};

// What the management API and the control panel show of the monitor.
struct MonitorSnapshot {
  bool enabled = false;
  bool test_mode = false;  // replies wait as drafts for the user's review
  MonitorStatus status = MonitorStatus::stopped;
  std::string message;
  std::optional<std::string> current_target;
  bool ai_timeout_alert = false;
  std::int64_t selected_target_count = 0;
  std::optional<MonitorFailure> last_failure;
  // The user paused monitoring for a while: nothing is scanned, opened, typed or clicked.
  bool paused = false;
  // When a pause ends (utc_now's form), while one holds.
  std::optional<std::string> paused_until;

  bool operator==(const MonitorSnapshot&) const = default;
};

// Monitoring as the management API and the panel drive it.
class MonitorControl {
 public:
  virtual ~MonitorControl() = default;
  // True when monitoring started; false when it was refused (the refusal shows in the snapshot).
  virtual bool start(bool background = true) = 0;
  // True when monitoring had been on. Never waits for the loop.
  virtual bool stop() = 0;
  virtual MonitorSnapshot snapshot() = 0;
  // Lets LINE alone for the given time while monitoring stays on (status "paused_by_user"); a
  // chat being answered is left at its next step. False when monitoring is off.
  virtual bool pause_for(std::chrono::duration<double> duration) = 0;
  // Ends a pause at once; false when there was none.
  virtual bool resume() = 0;
};

// How long "user_took_over" outlasts the cycles that only wait.
inline constexpr std::chrono::seconds USER_TOOK_OVER_HOLD{30};

// The target a chat-list row belongs to, by the name read off the row (match_name over the
// targets' names): the same name, or the only target that it fits as a cut name, by whole words or
// one look-alike character apart.
std::optional<Target> match_unread_target(const UnreadContact& contact,
                                          const std::vector<Target>& targets);

// How a monitor is set up beside its repository and adapters; the defaults are the real program's.
struct MonitorOptions {
  // Without a sleep function every wait is a timed wait on the stop signal.
  std::function<void(double seconds)> sleep = {};
  // The platform lets the program drive other windows (macOS asks the user for it).
  bool automation_allowed = true;
  // The user's region is one the program does not run in: start is refused.
  bool region_blocked = false;
  // Called after every exchange the database took (its failures are logged, never thrown on).
  std::function<void()> on_exchange_committed = {};
  // With a user activity the monitor yields to the person at the computer: it takes up a chat only
  // once the user has left mouse and keyboard alone for the idle-time setting, and lets the chat go
  // (status "user_took_over", the reply owed) when the user makes input while it is worked on. The
  // same activity should watch the LINE adapter's input, so that a step under way stops too.
  // "user_took_over" stays the status for USER_TOOK_OVER_HOLD, or until the monitor next takes up
  // a chat, so that a page polling every few seconds shows why it stopped.
  std::shared_ptr<UserActivity> user_activity = nullptr;
};

// The background loop that answers unread chats of active, reply-enabled targets.
class MonitorController : public MonitorControl {
 public:
  using SleepFunction = std::function<void(double seconds)>;

  MonitorController(std::shared_ptr<Repository> repository,
                    std::shared_ptr<LineAdapter> line_adapter,
                    std::shared_ptr<AiAdapter> ai_adapter, MonitorOptions options = {});
  ~MonitorController() override;
  MonitorController(const MonitorController&) = delete;
  MonitorController& operator=(const MonitorController&) = delete;

  bool start(bool background = true) override;
  bool stop() override;
  MonitorSnapshot snapshot() override;
  bool pause_for(std::chrono::duration<double> duration) override;
  bool resume() override;

  // Runs one cycle against the current stop signal (or the one given) and tells whether it recorded
  // an exchange.
  bool run_cycle();
  bool run_cycle(const std::shared_ptr<StopSignal>& stop_signal);

  // Waits at most `timeout` for the loop thread to end; true when no loop thread runs any more.
  bool join_loop_for(std::chrono::duration<double> timeout);

  // The status board, the cycle and its collaborators live in one shared core so that a loop
  // still finishing after the controller is gone never touches freed memory.
  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace pemble
