#include "engine/monitor.h"

#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "base/diagnostics.h"
#include "engine/ai_adapter.h"
#include "engine/line_adapter.h"
#include "engine/retry_book.h"
#include "engine/reply.h"
#include "platform/facilities.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "platform/user_activity.h"
#include "storage/records.h"
#include "storage/repositories.h"
#include "support/name_key.h"
#include "support/text.h"
#include "support/time.h"
#include "platform/uuid.h"

namespace pemble {

namespace {

constexpr const char* LOOP_THREAD_NAME = "PembleLineMonitor";
// Where the chat screenshots of drafts are kept, beside the adapter's own capture.
constexpr const char* DRAFT_SCREENSHOT_FOLDER = "drafts";
constexpr const char* DRAFT_SCREENSHOT_PREFIX = "draft-";
constexpr int HISTORY_LIMIT = 20;

struct ErrorInfo {
  std::string type;
  std::string message;
  bool timeout = false;
};

// Describes the exception being handled; call only inside a catch block.
ErrorInfo current_error() {
  try {
    throw;
  } catch (const AiTimeoutError& error) {
    return {error_type_name(error), error.what(), true};
  } catch (const std::exception& error) {
    return {error_type_name(error), error.what(), false};
  } catch (...) {
    return {"unknown", "unknown error", false};
  }
}

}  // namespace

std::optional<Target> match_unread_target(const UnreadContact& contact,
                                          const std::vector<Target>& targets) {
  std::vector<std::string> names;
  names.reserve(targets.size());
  for (const Target& target : targets) names.push_back(target.name);
  const std::optional<std::size_t> found = match_name(contact.name, names);
  if (!found) return std::nullopt;
  return targets[*found];
}

// Everything the loop thread touches lives here, owned jointly by the controller and the loop.
struct MonitorController::Core : std::enable_shared_from_this<MonitorController::Core> {
  Core(std::shared_ptr<Repository> repository, std::shared_ptr<LineAdapter> line_adapter,
       std::shared_ptr<AiAdapter> ai_adapter, MonitorOptions options)
      : repository_(std::move(repository)),
        line_(std::move(line_adapter)),
        ai_(std::move(ai_adapter)),
        sleep_(std::move(options.sleep)),
        automation_allowed_(options.automation_allowed),
        region_blocked_(options.region_blocked),
        on_exchange_committed_(std::move(options.on_exchange_committed)),
        user_activity_(std::move(options.user_activity)),
        random_(std::random_device{}()) {}

  struct Loop {
    ThreadHandle handle;
    std::shared_ptr<StopSignal> signal;
  };

  const std::shared_ptr<Repository> repository_;
  const std::shared_ptr<LineAdapter> line_;
  const std::shared_ptr<AiAdapter> ai_;
  const SleepFunction sleep_;
  const bool automation_allowed_;
  const bool region_blocked_;
  const std::function<void()> on_exchange_committed_;
  const std::shared_ptr<UserActivity> user_activity_;

  std::recursive_mutex mutex_;
  bool enabled_ = false;
  std::string status_ = "stopped";
  std::string message_;
  std::optional<std::string> current_target_;
  bool ai_timeout_alert_ = false;
  std::optional<MonitorFailure> last_failure_;
  std::optional<std::chrono::steady_clock::time_point> paused_until_;
  std::string paused_until_text_;  // the same moment on the wall clock
  // When the user last took over (the user activity's clock): the status is held for a while.
  std::optional<std::chrono::steady_clock::time_point> took_over_at_;
  RetryBook retries_;
  std::shared_ptr<StopSignal> stop_signal_ = std::make_shared<StopSignal>();
  std::optional<Loop> thread_;

  std::mutex random_mutex_;
  std::mt19937_64 random_;
  bool idle_unknown_logged_ = false;  // used by the loop's thread only

  bool start(bool background);
  bool stop();
  MonitorSnapshot snapshot();
  bool pause_for(std::chrono::duration<double> duration);
  bool resume();
  // Whether a pause of the user's holds now (one that has run out is forgotten).
  bool _paused();
  bool run_cycle(const std::shared_ptr<StopSignal>& stop_signal);
  std::shared_ptr<StopSignal> current_signal();

  // What one cycle has done so far.
  struct Cycle {
    const StopSignal& stop_signal;
    const std::vector<Target>& targets;
    double idle_needed = 0;  // seconds of the user's idleness before a chat is taken up
    bool processed_any = false;
    int matched_count = 0;
    std::set<std::string> handled;  // ids of the targets whose chat this cycle took up
  };

  // How one try of a target's exchange ended, for its owed reply.
  struct Attempt {
    bool owed_retry = false;  // the try of an owed reply, not of an unread mark
    bool opened = false;      // its chat was opened (LINE now shows its message read)
    bool failed = false;
    bool sent = false;
    bool dropped = false;  // the target no longer wants a reply
    bool paused = false;   // left for a pause of the user's
    bool drafted = false;  // the reply waits for the user's review
    bool user_took_over = false;  // let go for the user's own input

  };

  void _run_loop(const std::shared_ptr<StopSignal>& stop_signal);
  // One matched target, from its processing status to its owed reply: empty to go on with the next
  // contact, otherwise the cycle's result.
  std::optional<bool> _process_target(const Target& target, const UnreadContact& contact,
                                      Cycle& cycle, bool owed_retry);
  // The guarded section of one matched target: empty to go on with the next contact, otherwise the
  // cycle's result.
  std::optional<bool> _handle_target(const Target& target, const UnreadContact& contact,
                                     Cycle& cycle, std::string& stage, Attempt& attempt);
  // Another try of an owed reply: the target's row is looked for by name among all rows.
  std::optional<bool> _retry_owed_reply(const Target& target, Cycle& cycle);
  std::optional<UnreadContact> _find_target_row(const Target& target,
                                                const std::vector<Target>& targets);
  void _settle_attempt(const Target& target, const Attempt& attempt, const StopSignal& stop_signal);
  // Why the target is no longer to be answered (read afresh), or nothing.
  std::optional<std::string> _target_changed(const Target& target);
  void _exchange_recorded(const Target& target);
  // A pause of the user's that began while a chat was worked on: the chat is closed before the
  // next step drives LINE, and its reply is owed (the message was read) without counting a try.
  bool _pause_interrupts(const std::string& target_name, const std::string& stage,
                         Attempt& attempt);
  // Review mode: the reply is kept as a draft with a copy of the chat screenshot instead of sent.
  void _store_draft(const Target& target, const ReplyDecision& decision,
                    const std::string& capture_path);
  // Expires drafts left too long and deletes the screenshots of drafts done with.
  void _tidy_drafts();
  // Stop or a pause before the cycle's next chat ("before_" + `next`): the cycle's result then.
  std::optional<bool> _cycle_interrupted(const Cycle& cycle, const std::string& next);
  // Sends every draft the user approved; empty to go on, otherwise the cycle's result.
  std::optional<bool> _send_approved_drafts(Cycle& cycle);
  // One approved draft: the target's row found by name among all rows, its chat opened (the
  // adapter confirms it is the target's), the usual delay, the paste and the record.
  std::optional<bool> _send_approved_draft(const ReplyDraft& draft, Cycle& cycle);
  // An approved draft whose message went out is marked sent (throws when the database fails; it
  // is then tried again before the draft could be sent again).
  void _mark_draft_sent(std::int64_t draft_id);
  // Tells the rest of the program that an exchange was recorded.
  void _notify_exchange_committed(const std::string& target_name);
  // Yielding to the user; each does nothing without a user activity.
  // The cycle's own input (the scan's scroll to the top) is refused once the user makes input
  // within the idle time; the scan's screenshot needs no idleness.
  void _yield_for_cycle(const Cycle& cycle);
  // Whether the user has left mouse and keyboard alone long enough to take up a chat (also when
  // the rule is off or the platform cannot tell); otherwise the cycle ends, waiting for the user.
  // A chat taken up is the monitor's from now on: any input of the user's makes it let go.
  bool _take_up_chat(const Cycle& cycle, const std::string& target_name);
  // The user made input since the chat was taken up: it is let go before the next step.
  bool _user_took_over(const std::string& target_name, const std::string& stage, Attempt& attempt,
                       const StopSignal& stop_signal);
  // Nothing more is typed or clicked: the chat is closed and its reply owed (the message was read)
  // without counting a try.
  void _let_go(const std::string& target_name, const std::string& stage, Attempt& attempt,
               const StopSignal& stop_signal);

  void _discard_capture(const std::string& target_name, const std::string& path);
  bool _close_chat(const std::string& target_name, const std::string& reason);
  bool _interruptible_sleep(double seconds, const StopSignal& stop_signal);
  void _set_status(const std::string& status, const std::string& message = "",
                   std::optional<std::string> target = std::nullopt);
  // A status change from a cycle: dropped once that cycle's stop signal is set, so that a cycle
  // still finishing after stop never replaces "stopped". An "error" for a target is also kept as
  // the last failure.
  void _set_cycle_status(const StopSignal& stop_signal, const std::string& status,
                         const std::string& message = "",
                         std::optional<std::string> target = std::nullopt);
  // Whether "user_took_over" stays instead of `status`: a cycle that only waits (for new
  // messages, for the user to step away) keeps it for USER_TOOK_OVER_HOLD. Under the lock.
  bool _holds_took_over(const std::string& status);
  // Seconds to wait before a reply: drawn between the settings' least and most delay.
  double _reply_delay(const Settings& settings);
};

std::shared_ptr<StopSignal> MonitorController::Core::current_signal() {
  std::lock_guard lock(mutex_);
  return stop_signal_;
}

bool MonitorController::Core::start(bool background) {
  log_event("monitor_start_requested", {{"background", background}});
  {
    std::lock_guard lock(mutex_);
    auto refuse = [&](const char* status, const char* message, const char* reason) {
      enabled_ = false;
      status_ = status;
      message_ = message;
      log_event("monitor_start_rejected", {{"reason", reason}});
      return false;
    };
    if (region_blocked_) return refuse("region_blocked", "region_blocked", "region_blocked");
    if (!automation_allowed_) {
      return refuse("permission_required", "macos_permissions_required",
                    "macos_permissions_required");
    }
    bool window_found = false;
    try {
      window_found = line_->main_window_exists();
    } catch (const NoDisplayError&) {
      // Without a display LINE cannot be there either; opening its window would not help.
      return refuse("display_required", "no_display", "no_display");
    } catch (...) {
      const ErrorInfo error = current_error();
      enabled_ = false;
      status_ = "line_window_required";
      message_ = "line_main_window_not_found";
      log_event("monitor_start_rejected", {{"reason", "line_main_window_check_failed"},
                                           {"error_type", error.type},
                                           {"error", error.message}});
      return false;
    }
    if (!window_found) {
      return refuse("line_window_required", "line_main_window_not_found",
                    "line_main_window_not_found");
    }
    // Without a model to ask every chat would be opened, so marked read, and left unanswered.
    if (const auto refusal = ai_->start_refusal(repository_->get_settings())) {
      return refuse(to_string(refusal->status).c_str(), refusal->message.c_str(),
                    refusal->message.c_str());
    }
    if (repository_->list_monitor_targets().empty()) {
      return refuse("target_required", "no_enabled_targets", "no_enabled_targets");
    }
    if (enabled_ || (thread_ && thread_->handle.is_alive())) {
      log_event("monitor_start_rejected", {{"reason", "already_running"}});
      return false;
    }
    auto signal = std::make_shared<StopSignal>();
    std::optional<Loop> loop;
    if (background) {
      // The loop keeps the core (and through it every collaborator) alive for as long as it runs.
      loop = Loop{start_thread(LOOP_THREAD_NAME,
                               [core = shared_from_this(), signal] { core->_run_loop(signal); }),
                  signal};
    }
    stop_signal_ = signal;
    enabled_ = true;
    status_ = "monitoring";
    message_.clear();
    current_target_.reset();
    if (loop) thread_ = std::move(loop);
  }
  log_event("monitor_started", {{"background", background}});
  return true;
}

bool MonitorController::Core::stop() {
  log_event("monitor_stop_requested");
  std::lock_guard lock(mutex_);
  const bool was_enabled = enabled_;
  enabled_ = false;
  stop_signal_->set();
  ai_timeout_alert_ = false;
  last_failure_.reset();
  retries_.clear();
  paused_until_.reset();
  if (was_enabled) _set_status("stopped");
  log_event("monitor_stopped", {{"was_enabled", was_enabled}});
  return was_enabled;
}

bool MonitorController::Core::pause_for(std::chrono::duration<double> duration) {
  std::lock_guard lock(mutex_);
  if (!enabled_) return false;
  const auto length = std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
  paused_until_ = std::chrono::steady_clock::now() + length;
  paused_until_text_ = format_utc(
      std::chrono::system_clock::now() +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(duration));
  _set_status("paused_by_user");
  log_event("monitor_paused", {{"seconds", duration.count()}});
  return true;
}

bool MonitorController::Core::resume() {
  std::lock_guard lock(mutex_);
  if (!_paused()) return false;
  paused_until_.reset();
  if (enabled_) _set_status("monitoring");
  log_event("monitor_resumed");
  return true;
}

bool MonitorController::Core::_paused() {
  std::lock_guard lock(mutex_);
  if (!paused_until_) return false;
  if (std::chrono::steady_clock::now() < *paused_until_) return true;
  paused_until_.reset();
  if (enabled_ && status_ == "paused_by_user") _set_status("monitoring");
  log_event("monitor_pause_ended");
  return false;
}

MonitorSnapshot MonitorController::Core::snapshot() {
  // Counted before the lock: a database read under it made every status poll and state read wait
  // for each other's.
  const std::int64_t selected = repository_->count_monitor_targets();
  const bool review_mode = repository_->get_reply_mode() == REPLY_MODE_REVIEW;
  std::lock_guard lock(mutex_);
  MonitorSnapshot out;
  // First: a pause that has run out gives its status back before the status is read.
  out.paused = _paused();
  if (out.paused) out.paused_until = paused_until_text_;
  out.enabled = enabled_;
  out.status = parse_word<MonitorStatus>(status_);
  out.message = message_;
  out.current_target = current_target_;
  out.ai_timeout_alert = ai_timeout_alert_;
  out.last_failure = last_failure_;
  out.selected_target_count = selected;
  out.test_mode = review_mode;
  return out;
}

void MonitorController::Core::_run_loop(const std::shared_ptr<StopSignal>& stop_signal) {
  try {
    while (!stop_signal->is_set()) {
      const bool processed = run_cycle(stop_signal);
      if (stop_signal->is_set()) {
        log_event("monitor_loop_stopped", {{"stage", "after_cycle"}});
        break;
      }
      const double seconds =
          static_cast<double>(repository_->get_settings().check_interval_seconds);
      log_event("monitor_interval_started",
                {{"seconds", seconds}, {"previous_cycle_processed", processed}});
      if (!_interruptible_sleep(seconds, *stop_signal)) {
        log_event("monitor_interval_interrupted", {{"seconds", seconds}});
        break;
      }
      log_event("monitor_interval_completed", {{"seconds", seconds}});
    }
  } catch (...) {
    // An error outside the guarded sections ends the loop; the monitor must not keep looking alive.
    const ErrorInfo error = current_error();
    log_failure("monitor_loop_failed", {{"error_type", error.type}, {"error", error.message}});
    std::lock_guard lock(mutex_);
    if (!stop_signal->is_set()) {
      enabled_ = false;
      _set_status("error", "monitor_loop_failed: " + error.message);
    }
  }
  std::lock_guard lock(mutex_);
  if (thread_ && thread_->signal == stop_signal) thread_.reset();
}

bool MonitorController::Core::run_cycle(const std::shared_ptr<StopSignal>& stop_signal_ptr) {
  const StopSignal& stop_signal = *stop_signal_ptr;
  if (_paused()) {
    log_event("cycle_skipped", {{"reason", "paused_by_user"}});
    return false;
  }
  const std::vector<Target> targets = repository_->list_monitor_targets();
  log_event("cycle_started", {{"target_count", targets.size()}});
  if (targets.empty()) {
    _set_cycle_status(stop_signal, "waiting", "no_enabled_targets");
    log_event("cycle_completed", {{"processed_any", false}, {"reason", "no_enabled_targets"}});
    return false;
  }

  Cycle cycle{stop_signal, targets, 0, false, 0, {}};
  if (user_activity_) {
    cycle.idle_needed =
        static_cast<double>(repository_->get_settings().idle_seconds_before_acting);
  }
  _yield_for_cycle(cycle);

  log_event("chat_cleanup_started");
  try {
    const bool result = line_->close_other_chat_windows();
    log_event("chat_cleanup_succeeded", {{"result", result}});
  } catch (...) {
    const ErrorInfo error = current_error();
    log_event("chat_cleanup_failed", {{"error_type", error.type}, {"error", error.message}});
  }

  _tidy_drafts();

  log_event("unread_scan_started");
  std::vector<UnreadContact> contacts;
  try {
    contacts = line_->unread_contacts();
  } catch (const DisplayScaleError& error) {
    // Every point on the chat list would be off: nothing is clicked until the scale is clear.
    _set_cycle_status(stop_signal, "display_scale_unknown", error.what());
    log_event("unread_scan_failed", {{"error_type", error_type_name(error)}, {"error", error.what()}});
    log_event("cycle_completed", {{"processed_any", false}, {"reason", "display_scale_unknown"}});
    return false;
  } catch (...) {
    const ErrorInfo error = current_error();
    _set_cycle_status(stop_signal, "error", "unread_scan_failed: " + error.message);
    log_event("unread_scan_failed", {{"error_type", error.type}, {"error", error.message}});
    log_event("cycle_completed", {{"processed_any", false}, {"reason", "unread_scan_failed"}});
    return false;
  }
  Json names = Json::array();
  for (const UnreadContact& contact : contacts) names.push_back(contact.name);
  log_event("unread_scan_succeeded", {{"contact_count", contacts.size()}, {"contacts", names}});

  for (const UnreadContact& contact : contacts) {
    if (const std::optional<bool> result = _cycle_interrupted(cycle, "target_match")) {
      return *result;
    }
    const std::optional<Target> target = match_unread_target(contact, targets);
    if (!target) {
      log_event("target_not_matched",
                {{"contact", contact.name}, {"contact_index", contact.index}});
      continue;
    }
    const std::string& target_name = target->name;
    if (!_take_up_chat(cycle, target_name)) return cycle.processed_any;
    if (cycle.matched_count > 0) {
      log_event("next_chat_prepare_started", {{"target", target_name}});
      bool prepared = false;
      try {
        prepared = line_->prepare_next_chat();
      } catch (const UserTookOverError&) {
        Attempt none;  // no chat of the target's was opened yet
        _let_go(target_name, "next_chat_prepare", none, stop_signal);
        return cycle.processed_any;
      }
      if (!prepared) {
        _set_cycle_status(stop_signal, "error", "prepare_next_chat_failed", target_name);
        log_event("next_chat_prepare_failed", {{"target", target_name}});
        continue;
      }
      log_event("next_chat_prepare_succeeded", {{"target", target_name}});
    }
    if (const std::optional<bool> result = _process_target(*target, contact, cycle, false))
      return *result;
  }

  // Replies owed from earlier cycles whose chats show no unread mark any more.
  std::vector<Target> owed;
  {
    std::lock_guard lock(mutex_);
    owed = retries_.due(targets);
  }
  for (const Target& target : owed) {
    if (cycle.handled.contains(target.id)) continue;
    if (const std::optional<bool> result = _cycle_interrupted(cycle, "owed_reply")) return *result;
    if (!_take_up_chat(cycle, target.name)) return cycle.processed_any;
    if (const std::optional<bool> result = _retry_owed_reply(target, cycle)) return *result;
  }

  if (const std::optional<bool> result = _send_approved_drafts(cycle)) return *result;

  if (cycle.processed_any) {
    _set_cycle_status(stop_signal, "monitoring");
  } else {
    _set_cycle_status(stop_signal, "waiting", "no_matching_unread");
  }
  log_event("cycle_completed", {{"processed_any", cycle.processed_any}});
  return cycle.processed_any;
}

std::optional<bool> MonitorController::Core::_cycle_interrupted(const Cycle& cycle,
                                                                const std::string& next) {
  if (cycle.stop_signal.is_set()) {
    log_event("cycle_interrupted", {{"stage", "before_" + next}});
    return false;
  }
  if (_paused()) {
    log_event("cycle_interrupted", {{"stage", "paused_before_" + next}});
    return cycle.processed_any;
  }
  return std::nullopt;
}

std::optional<bool> MonitorController::Core::_process_target(const Target& target,
                                                             const UnreadContact& contact,
                                                             Cycle& cycle, bool owed_retry) {
  const std::string& target_name = target.name;
  const StopSignal& stop_signal = cycle.stop_signal;
  ++cycle.matched_count;
  cycle.handled.insert(target.id);
  _set_cycle_status(stop_signal, "processing", "", target_name);
  log_event(
      "target_processing_started",
      {{"target", target_name}, {"contact_index", contact.index}, {"owed_reply", owed_retry}});

  std::string stage;
  Attempt attempt;
  attempt.owed_retry = owed_retry;
  std::optional<bool> result;
  try {
    result = _handle_target(target, contact, cycle, stage, attempt);
  } catch (const UserTookOverError&) {
    _let_go(target_name, stage, attempt, stop_signal);
    result = cycle.processed_any;
  } catch (...) {
    attempt.failed = true;
    const ErrorInfo error = current_error();
    if (error.timeout) {
      std::lock_guard lock(mutex_);
      // Stop clears the alert; a request that ran out after stop does not raise it again.
      if (!stop_signal.is_set()) ai_timeout_alert_ = true;
    }
    _set_cycle_status(stop_signal, "error", "processing_failed: " + error.message, target_name);
    log_failure("target_processing_failed", {{"target", target_name},
                                             {"stage", stage},
                                             {"error_type", error.type},
                                             {"error", error.message}});
    try {
      _close_chat(target_name, "processing_failed");
    } catch (...) {
      const ErrorInfo close_error = current_error();
      log_event("chat_close_recovery_failed", {{"target", target_name},
                                               {"error_type", close_error.type},
                                               {"error", close_error.message}});
    }
  }
  _settle_attempt(target, attempt, stop_signal);
  return result;
}

std::optional<bool> MonitorController::Core::_retry_owed_reply(const Target& target, Cycle& cycle) {
  const std::string& target_name = target.name;
  Attempt failed_try;
  failed_try.owed_retry = true;
  failed_try.failed = true;
  int failures = 0;
  {
    std::lock_guard lock(mutex_);
    failures = retries_.failures(target.id);
  }
  log_event("owed_reply_retry_started", {{"target", target_name}, {"attempt", failures + 1}});
  std::optional<UnreadContact> row;
  try {
    row = _find_target_row(target, cycle.targets);
  } catch (...) {
    const ErrorInfo error = current_error();
    _set_cycle_status(cycle.stop_signal, "error", "processing_failed: " + error.message,
                      target_name);
    log_event("owed_reply_scan_failed",
              {{"target", target_name}, {"error_type", error.type}, {"error", error.message}});
    _settle_attempt(target, failed_try, cycle.stop_signal);
    return std::nullopt;
  }
  if (!row) {
    _set_cycle_status(cycle.stop_signal, "error", "open_chat_failed", target_name);
    log_event("owed_reply_row_not_found", {{"target", target_name}});
    _settle_attempt(target, failed_try, cycle.stop_signal);
    return std::nullopt;
  }
  return _process_target(target, *row, cycle, true);
}

std::optional<UnreadContact> MonitorController::Core::_find_target_row(
    const Target& target, const std::vector<Target>& targets) {
  for (const UnreadContact& row : line_->chat_rows()) {
    // The same matching as for unread rows, so that a row of another target is never taken.
    const std::optional<Target> matched = match_unread_target(row, targets);
    if (matched && matched->id == target.id) return row;
  }
  return std::nullopt;
}

void MonitorController::Core::_settle_attempt(const Target& target, const Attempt& attempt,
                                              const StopSignal& stop_signal) {
  std::lock_guard lock(mutex_);
  // Stop forgets owed replies; a cycle still finishing after it owes nothing more.
  if (stop_signal.is_set()) return;
  if (attempt.sent || attempt.dropped || attempt.drafted) {
    retries_.settle(target.id);
    return;
  }
  if (attempt.paused || attempt.user_took_over) {
    if (attempt.opened || attempt.owed_retry) retries_.owe(target.id);
    return;
  }
  // A chat opened but left unanswered shows no unread mark any more; an owed reply's own try
  // counts however it failed.
  if (!attempt.failed || !(attempt.opened || attempt.owed_retry)) return;
  if (retries_.record_failure(target.id)) {
    log_event("owed_reply_recorded",
              {{"target", target.name}, {"failures", retries_.failures(target.id)}});
  } else {
    log_event("owed_reply_given_up", {{"target", target.name}, {"attempts", OWED_REPLY_ATTEMPTS}});
  }
}

std::optional<std::string> MonitorController::Core::_target_changed(const Target& target) {
  try {
    const Target current = repository_->get_target(target.id);
    if (current.status != TARGET_STATUS_ACTIVE) return "ended";
    if (!current.reply_enabled) return "replying_off";
    return std::nullopt;
  } catch (const NotFoundError&) {
    return "deleted";
  }
}

bool MonitorController::Core::_pause_interrupts(const std::string& target_name,
                                                const std::string& stage, Attempt& attempt) {
  if (!_paused()) return false;
  attempt.paused = true;
  log_event("target_interrupted", {{"target", target_name}, {"stage", "paused_" + stage}});
  _close_chat(target_name, "paused_by_user");
  return true;
}

void MonitorController::Core::_yield_for_cycle(const Cycle& cycle) {
  if (!user_activity_) return;
  const auto idle = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(cycle.idle_needed > 0 ? cycle.idle_needed : 0));
  user_activity_->yield_to_input_after(user_activity_->now() - idle);
}

bool MonitorController::Core::_take_up_chat(const Cycle& cycle, const std::string& target_name) {
  if (!user_activity_) return true;
  if (cycle.idle_needed > 0) {
    const std::optional<double> idle = user_activity_->user_idle_seconds();
    if (!idle) {
      if (!idle_unknown_logged_) log_event("user_idle_unknown");
      idle_unknown_logged_ = true;
    } else if (!(*idle >= cycle.idle_needed)) {
      log_event("cycle_deferred", {{"reason", "user_active"},
                                   {"target", target_name},
                                   {"idle_seconds", *idle},
                                   {"idle_needed", cycle.idle_needed}});
      _set_cycle_status(cycle.stop_signal, "waiting_for_user_idle", "", target_name);
      return false;
    }
  }
  user_activity_->yield_to_input_after(user_activity_->now());
  return true;
}

bool MonitorController::Core::_user_took_over(const std::string& target_name,
                                              const std::string& stage, Attempt& attempt,
                                              const StopSignal& stop_signal) {
  if (!user_activity_ || !user_activity_->taken_over()) return false;
  _let_go(target_name, stage, attempt, stop_signal);
  return true;
}

void MonitorController::Core::_let_go(const std::string& target_name, const std::string& stage,
                                      Attempt& attempt, const StopSignal& stop_signal) {
  attempt.user_took_over = true;
  log_event("user_took_over", {{"target", target_name}, {"stage", stage}});
  _set_cycle_status(stop_signal, "user_took_over", "", target_name);
  if (user_activity_) {
    std::lock_guard lock(mutex_);
    took_over_at_ = user_activity_->now();
  }
  // Let go before the double-click: no chat of the target's was opened, and one the user has open
  // is theirs.
  if (!attempt.opened) return;
  try {
    _close_chat(target_name, "user_took_over");
  } catch (...) {
    const ErrorInfo error = current_error();
    log_event("chat_close_recovery_failed",
              {{"target", target_name}, {"error_type", error.type}, {"error", error.message}});
  }
}

void MonitorController::Core::_exchange_recorded(const Target& target) {
  std::lock_guard lock(mutex_);
  if (last_failure_ && last_failure_->target == target.name) last_failure_.reset();
}

std::optional<bool> MonitorController::Core::_handle_target(const Target& target,
                                                            const UnreadContact& contact,
                                                            Cycle& cycle, std::string& stage,
                                                            Attempt& attempt) {
  const StopSignal& stop_signal = cycle.stop_signal;
  const std::string& target_name = target.name;
  const LogFields target_field = {{"target", target_name}};

  stage = "chat_open";
  log_event("chat_open_started", target_field);
  UnreadContact row = contact;
  row.target_name = target_name;
  bool opened = false;
  try {
    opened = line_->open_chat(row);
  } catch (const ChatIdentityError&) {
    // The double-click opened a chat, so LINE shows the target's message read if it was theirs:
    // the reply is owed like that of any other failure after opening, and nothing is sent.
    attempt.opened = true;
    attempt.failed = true;
    _set_cycle_status(stop_signal, "error", "open_chat_identity_mismatch", target_name);
    log_event("chat_open_identity_mismatch", target_field);
    return std::nullopt;
  }
  if (!opened) {
    attempt.failed = true;
    _set_cycle_status(stop_signal, "error", "open_chat_failed", target_name);
    log_event("chat_open_failed", target_field);
    return std::nullopt;
  }
  attempt.opened = true;
  log_event("chat_open_succeeded", target_field);

  if (stop_signal.is_set()) {
    log_event("target_interrupted", {{"target", target_name}, {"stage", "after_chat_open"}});
    _close_chat(target_name, "stop_after_chat_open");
    return false;
  }
  if (_pause_interrupts(target_name, "after_chat_open", attempt)) return std::nullopt;
  if (_user_took_over(target_name, "after_chat_open", attempt, stop_signal))
    return cycle.processed_any;

  stage = "screenshot_capture";
  log_event("screenshot_capture_started", target_field);
  const std::string path = line_->capture_visible_chat(target_name);
  log_event("screenshot_capture_succeeded", target_field);

  // The capture section: the capture is disposed of however the section ends.
  std::optional<ReplyDecision> decision;
  std::optional<Settings> settings;
  try {
    if (stop_signal.is_set()) {
      log_event("target_interrupted",
                {{"target", target_name}, {"stage", "after_screenshot_capture"}});
      _close_chat(target_name, "stop_after_screenshot_capture");
    } else {
      // One settings read serves both the request and the delay of this target.
      settings = repository_->get_settings();
      const std::vector<Message> history = repository_->list_messages(target.id, HISTORY_LIMIT);
      const auto total_messages =
          static_cast<std::int64_t>(repository_->list_messages(target.id).size());
      stage = "ai_request";
      log_event("ai_request_started", {{"target", target_name},
                                       {"history_count", history.size()},
                                       {"total_messages", total_messages}});
      {
        std::lock_guard lock(mutex_);
        ai_timeout_alert_ = false;
      }
      decision = ai_->generate_reply(target, path, history, total_messages, *settings);
      log_event("ai_request_succeeded", {{"target", target_name},
                                         {"incoming_summary", decision->incoming_summary()},
                                         {"msg_reply", decision->msg_reply()}});
    }
    if (decision && !stop_signal.is_set() && settings->reply_mode == REPLY_MODE_REVIEW) {
      stage = "draft_store";
      _store_draft(target, *decision, path);
      attempt.drafted = true;
    }
  } catch (...) {
    _discard_capture(target_name, path);
    throw;
  }
  _discard_capture(target_name, path);
  if (!decision) return false;

  if (attempt.drafted) {
    stage = "chat_close";
    _close_chat(target_name, "draft_stored");
    return std::nullopt;
  }

  if (stop_signal.is_set()) {
    log_event("target_interrupted", {{"target", target_name}, {"stage", "after_ai_request"}});
    _close_chat(target_name, "stop_after_ai_request");
    return false;
  }

  const double seconds = _reply_delay(*settings);
  stage = "reply_delay";
  log_event("reply_delay_started", {{"target", target_name}, {"seconds", seconds}});
  if (!_interruptible_sleep(seconds, stop_signal)) {
    log_event("reply_delay_interrupted", {{"target", target_name}, {"seconds", seconds}});
    _close_chat(target_name, "stop_during_reply_delay");
    return cycle.processed_any;
  }
  log_event("reply_delay_completed", {{"target", target_name}, {"seconds", seconds}});

  if (stop_signal.is_set()) {
    log_event("target_interrupted", {{"target", target_name}, {"stage", "after_reply_delay"}});
    _close_chat(target_name, "stop_after_reply_delay");
    return cycle.processed_any;
  }

  if (_pause_interrupts(target_name, "after_reply_delay", attempt)) return std::nullopt;
  if (_user_took_over(target_name, "after_reply_delay", attempt, stop_signal))
    return cycle.processed_any;

  // The delay lasts long enough for the user to end the target, switch its replying off or
  // delete it: what the user decided meanwhile wins over the reply.
  stage = "target_check";
  if (const std::optional<std::string> reason = _target_changed(target)) {
    attempt.dropped = true;
    log_event("reply_dropped_target_changed", {{"target", target_name}, {"reason", *reason}});
    _close_chat(target_name, "target_changed");
    return std::nullopt;
  }

  stage = "message_send";
  log_event("message_send_started", target_field);
  if (!line_->send_message(target_name, decision->msg_reply())) {
    attempt.failed = true;
    _set_cycle_status(stop_signal, "error", "send_failed", target_name);
    log_event("message_send_failed", target_field);
    _close_chat(target_name, "message_send_failed");
    return std::nullopt;
  }
  attempt.sent = true;
  log_event("message_send_succeeded", target_field);

  stage = "exchange_persist";
  log_event("exchange_persist_started", target_field);
  repository_->record_exchange(target.id, decision->incoming_summary(), decision->msg_reply());
  log_event("exchange_persist_succeeded", target_field);
  cycle.processed_any = true;
  _exchange_recorded(target);
  _notify_exchange_committed(target_name);

  stage = "chat_close";
  _close_chat(target_name, "exchange_completed");
  return std::nullopt;
}

void MonitorController::Core::_notify_exchange_committed(const std::string& target_name) {
  if (!on_exchange_committed_) return;
  try {
    on_exchange_committed_();
  } catch (...) {
    const ErrorInfo error = current_error();
    log_event("exchange_callback_failed",
              {{"target", target_name}, {"error_type", error.type}, {"error", error.message}});
  }
}

void MonitorController::Core::_store_draft(const Target& target, const ReplyDecision& decision,
                                           const std::string& capture_path) {
  std::optional<std::string> kept;
  std::error_code error;
  const std::filesystem::path source(capture_path);
  const std::filesystem::path folder = source.parent_path() / DRAFT_SCREENSHOT_FOLDER;
  // The screenshot is a chat of the user's: the folder and the copy are theirs alone.
  try {
    create_private_directories(folder);
  } catch (const std::filesystem::filesystem_error& failure) {
    error = failure.code();
  }
  const std::filesystem::path copy =
      folder / (std::string(DRAFT_SCREENSHOT_PREFIX) + random_uuid_hex() + ".png");
  if (!error && std::filesystem::copy_file(source, copy, error) && !error) {
    restrict_to_owner(copy);
    kept = copy.string();
  }
  if (!kept) log_event("draft_screenshot_not_kept", {{"target", target.name}});
  const ReplyDraft draft =
      repository_->store_draft(target.id, decision.incoming_summary(), decision.msg_reply(), kept);
  log_event("draft_stored", {{"target", target.name}, {"draft_id", draft.id}});
}

void MonitorController::Core::_tidy_drafts() {
  try {
    const std::int64_t expired = repository_->expire_due_drafts();
    if (expired > 0) log_event("drafts_expired", {{"count", expired}});
    for (const ReplyDraft& draft : repository_->list_dead_draft_screenshots()) {
      const std::filesystem::path path(*draft.screenshot_path);
      // Only a file this monitor named is ever deleted.
      const bool ours = path.parent_path().filename() == DRAFT_SCREENSHOT_FOLDER &&
                        path.filename().string().starts_with(DRAFT_SCREENSHOT_PREFIX);
      std::error_code error;
      if (ours && !std::filesystem::remove(path, error) && error) {
        log_event("draft_screenshot_remove_failed",
                  {{"draft_id", draft.id}, {"error", error.message()}});
      }
      repository_->forget_draft_screenshot(draft.id);
    }
  } catch (...) {
    const ErrorInfo error = current_error();
    log_event("draft_tidy_failed", {{"error_type", error.type}, {"error", error.message}});
  }
}

std::optional<bool> MonitorController::Core::_send_approved_drafts(Cycle& cycle) {
  std::vector<ReplyDraft> approved;
  try {
    approved = repository_->list_drafts_with_status(DRAFT_APPROVED);
  } catch (...) {
    const ErrorInfo error = current_error();
    log_event("approved_drafts_read_failed",
              {{"error_type", error.type}, {"error", error.message}});
    return std::nullopt;
  }
  for (const ReplyDraft& draft : approved) {
    bool sent_before = false;
    {
      std::lock_guard lock(mutex_);
      sent_before = retries_.draft_awaits_record(draft.id);
    }
    if (sent_before) {
      try {
        _mark_draft_sent(draft.id);
      } catch (...) {
        const ErrorInfo error = current_error();
        log_event("draft_mark_sent_failed", {{"draft_id", draft.id},
                                             {"error_type", error.type},
                                             {"error", error.message}});
      }
      continue;
    }
    if (const std::optional<bool> result = _cycle_interrupted(cycle, "approved_draft")) {
      return *result;
    }
    if (const std::optional<bool> result = _send_approved_draft(draft, cycle)) return *result;
  }
  return std::nullopt;
}

std::optional<bool> MonitorController::Core::_send_approved_draft(const ReplyDraft& draft,
                                                                  Cycle& cycle) {
  const StopSignal& stop_signal = cycle.stop_signal;
  std::optional<Target> target;
  for (const Target& candidate : cycle.targets) {
    if (candidate.id == draft.target_id) target = candidate;
  }
  // A try that failed leaves the draft approved for the next cycles, as an owed reply is tried
  // again, until its last try; a target the user ended or switched off meanwhile ends it at once.
  auto fail = [&](const std::string& reason, bool final = false) {
    int tries = 0;
    {
      std::lock_guard lock(mutex_);
      tries = retries_.record_draft_failure(draft.id, final);
    }
    if (!final && !retries_.draft_given_up(tries)) {
      log_event("approved_draft_try_failed",
                {{"draft_id", draft.id}, {"reason", reason}, {"attempt", tries}});
      return;
    }
    repository_->finish_draft(draft.id, DRAFT_APPROVED, DRAFT_FAILED, reason);
    log_event("approved_draft_failed", {{"draft_id", draft.id}, {"reason", reason}});
  };
  if (!target) {
    // Ended, switched off or deleted since: what the user decided last wins.
    try {
      fail("target_changed", true);
    } catch (...) {
      const ErrorInfo error = current_error();
      log_failure("approved_draft_failed", {{"draft_id", draft.id},
                                            {"stage", "target_check"},
                                            {"error_type", error.type},
                                            {"error", error.message}});
    }
    return std::nullopt;
  }
  const std::string& target_name = target->name;
  if (cycle.handled.contains(target->id)) return std::nullopt;  // its chat had news: next cycle
  if (!_take_up_chat(cycle, target_name)) return cycle.processed_any;
  const std::string reply = draft.approved_reply.value_or(draft.proposed_reply);
  ++cycle.matched_count;
  cycle.handled.insert(target->id);
  _set_cycle_status(stop_signal, "processing", "", target_name);
  log_event("approved_draft_started", {{"target", target_name}, {"draft_id", draft.id}});
  std::string stage = "chat_find";
  try {
    std::optional<UnreadContact> row = _find_target_row(*target, cycle.targets);
    stage = "chat_open";
    if (row) row->target_name = target_name;
    if (!row || !line_->open_chat(*row)) {
      _set_cycle_status(stop_signal, "error", "open_chat_failed", target_name);
      fail("open_chat_failed");
      return std::nullopt;
    }
    const double seconds = _reply_delay(repository_->get_settings());
    stage = "reply_delay";
    log_event("reply_delay_started", {{"target", target_name}, {"seconds", seconds}});
    if (!_interruptible_sleep(seconds, stop_signal) || stop_signal.is_set()) {
      // The draft stays approved and goes out once monitoring runs again.
      _close_chat(target_name, "stop_during_reply_delay");
      return cycle.processed_any;
    }
    // Still approved after a pause, or when the user took over: it goes out once the pause is
    // over or they are away again.
    Attempt opened;
    opened.opened = true;
    if (_pause_interrupts(target_name, "after_reply_delay", opened) ||
        _user_took_over(target_name, "after_reply_delay", opened, stop_signal)) {
      return cycle.processed_any;
    }
    stage = "target_check";
    const bool still_approved = repository_->get_draft(draft.id).status == DRAFT_APPROVED;
    if (const std::optional<std::string> reason = _target_changed(*target); reason || !still_approved) {
      if (reason) fail("target_changed", true);
      log_event("approved_draft_dropped",
                {{"target", target_name}, {"reason", reason.value_or("draft_withdrawn")}});
      _close_chat(target_name, "target_changed");
      return std::nullopt;
    }
    stage = "message_send";
    if (!line_->send_message(target_name, reply)) {
      _set_cycle_status(stop_signal, "error", "send_failed", target_name);
      fail("send_failed");
      _close_chat(target_name, "message_send_failed");
      return std::nullopt;
    }
    stage = "exchange_persist";
    {
      auto scope = repository_->database().connect();
      repository_->record_exchange(
          target->id, draft.incoming_summary, reply,
          reply == draft.proposed_reply ? WRITTEN_BY_MODEL_APPROVED : WRITTEN_BY_USER_EDITED);
      repository_->finish_draft(draft.id, DRAFT_APPROVED, DRAFT_SENT);
      scope.commit();
    }
    log_event("approved_draft_sent", {{"target", target_name}, {"draft_id", draft.id}});
    cycle.processed_any = true;
    _exchange_recorded(*target);
    _notify_exchange_committed(target_name);
    stage = "chat_close";
    _close_chat(target_name, "exchange_completed");
  } catch (const UserTookOverError&) {
    // Still approved; a chat is open only once the paste was under way.
    Attempt attempt;
    attempt.opened = stage == "message_send";
    _let_go(target_name, stage, attempt, stop_signal);
    return cycle.processed_any;
  } catch (...) {
    const ErrorInfo error = current_error();
    _set_cycle_status(stop_signal, "error", "processing_failed: " + error.message, target_name);
    log_failure("approved_draft_failed", {{"target", target_name},
                                          {"stage", stage},
                                          {"error_type", error.type},
                                          {"error", error.message}});
    try {
      // The message went out: the draft is not sent again, recorded or not.
      if (stage == "exchange_persist") {
        _mark_draft_sent(draft.id);
      } else if (stage != "chat_close") {
        fail(stage + "_failed");
      }
    } catch (...) {
      const ErrorInfo settle_error = current_error();
      log_event("approved_draft_settle_failed", {{"draft_id", draft.id},
                                                 {"stage", stage},
                                                 {"error_type", settle_error.type},
                                                 {"error", settle_error.message}});
    }
    try {
      if (stage != "chat_find") _close_chat(target_name, "processing_failed");
    } catch (...) {
      const ErrorInfo close_error = current_error();
      log_event("chat_close_recovery_failed", {{"target", target_name},
                                               {"error_type", close_error.type},
                                               {"error", close_error.message}});
    }
  }
  return std::nullopt;
}

void MonitorController::Core::_mark_draft_sent(std::int64_t draft_id) {
  {
    std::lock_guard lock(mutex_);
    retries_.draft_sent_unrecorded(draft_id);
  }
  repository_->finish_draft(draft_id, DRAFT_APPROVED, DRAFT_SENT);
  std::lock_guard lock(mutex_);
  retries_.draft_recorded(draft_id);
}

void MonitorController::Core::_discard_capture(const std::string& target_name,
                                               const std::string& path) {
  if (line_->release_chat_capture(path) == "retained") {
    log_event("screenshot_retained", {{"target", target_name}, {"path", path}});
  } else {
    log_event("screenshot_discarded", {{"target", target_name}});
  }
}

bool MonitorController::Core::_close_chat(const std::string& target_name,
                                          const std::string& reason) {
  log_event("chat_close_started", {{"target", target_name}, {"reason", reason}});
  bool result = false;
  try {
    result = line_->close_chat(target_name);
  } catch (...) {
    const ErrorInfo error = current_error();
    log_failure("chat_close_failed", {{"target", target_name},
                                      {"reason", reason},
                                      {"error_type", error.type},
                                      {"error", error.message}});
    throw;
  }
  log_event("chat_close_succeeded",
            {{"target", target_name}, {"reason", reason}, {"result", result}});
  return result;
}

bool MonitorController::Core::_interruptible_sleep(double seconds, const StopSignal& stop_signal) {
  if (!(seconds > 0)) seconds = 0;
  if (!sleep_) return !stop_signal.wait_for(std::chrono::duration<double>(seconds));
  sleep_(seconds);
  return !stop_signal.is_set();
}

void MonitorController::Core::_set_status(const std::string& status, const std::string& message,
                                          std::optional<std::string> target) {
  std::lock_guard lock(mutex_);
  status_ = status;
  message_ = message;
  current_target_ = std::move(target);
}

void MonitorController::Core::_set_cycle_status(const StopSignal& stop_signal,
                                                const std::string& status,
                                                const std::string& message,
                                                std::optional<std::string> target) {
  std::lock_guard lock(mutex_);
  if (stop_signal.is_set()) return;
  if (status == "error" && target) last_failure_ = MonitorFailure{*target, message, utc_now()};
  // A pause's status stays until the pause ends.
  if (_paused()) return;
  if (_holds_took_over(status)) return;
  took_over_at_.reset();
  _set_status(status, message, std::move(target));
}

bool MonitorController::Core::_holds_took_over(const std::string& status) {
  if (!took_over_at_ || !user_activity_ || status_ != "user_took_over") return false;
  if (status != "waiting" && status != "waiting_for_user_idle" && status != "monitoring")
    return false;
  return user_activity_->now() - *took_over_at_ < USER_TOOK_OVER_HOLD;
}

double MonitorController::Core::_reply_delay(const Settings& settings) {
  const auto low = static_cast<double>(settings.reply_delay_min_seconds);
  const auto high = static_cast<double>(settings.reply_delay_max_seconds);
  std::lock_guard lock(random_mutex_);
  // low + (high - low) * u also holds when the bounds come reversed.
  return low + (high - low) * std::uniform_real_distribution<double>(0.0, 1.0)(random_);
}

MonitorController::MonitorController(std::shared_ptr<Repository> repository,
                                     std::shared_ptr<LineAdapter> line_adapter,
                                     std::shared_ptr<AiAdapter> ai_adapter, MonitorOptions options)
    : core_(std::make_shared<Core>(std::move(repository), std::move(line_adapter),
                                   std::move(ai_adapter), std::move(options))) {}

MonitorController::~MonitorController() {
  // Nobody can stop a loop once its controller is gone, so end it here (without waiting for it).
  std::lock_guard lock(core_->mutex_);
  core_->stop_signal_->set();
}

bool MonitorController::start(bool background) { return core_->start(background); }
bool MonitorController::stop() { return core_->stop(); }
MonitorSnapshot MonitorController::snapshot() { return core_->snapshot(); }
bool MonitorController::pause_for(std::chrono::duration<double> duration) {
  return core_->pause_for(duration);
}
bool MonitorController::resume() { return core_->resume(); }
bool MonitorController::run_cycle() { return core_->run_cycle(core_->current_signal()); }
bool MonitorController::run_cycle(const std::shared_ptr<StopSignal>& stop_signal) {
  return core_->run_cycle(stop_signal ? stop_signal : core_->current_signal());
}

bool MonitorController::join_loop_for(std::chrono::duration<double> timeout) {
  std::optional<ThreadHandle> handle;
  {
    std::lock_guard lock(core_->mutex_);
    if (core_->thread_) handle = core_->thread_->handle;
  }
  return !handle || handle->join_for(timeout);
}

}  // namespace pemble
