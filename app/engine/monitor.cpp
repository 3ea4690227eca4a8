#include "engine/monitor.h"

#include <mutex>
#include <utility>

#include "base/diagnostics.h"
#include "engine/ai_adapter.h"
#include "engine/cycle.h"
#include "engine/monitor_parts.h"
#include "platform/facilities.h"
#include "platform/threads.h"
#include "storage/repositories.h"
#include "support/threads.h"

namespace pemble {

namespace {

constexpr const char* LOOP_THREAD_NAME = "PembleLineMonitor";

}  // namespace

// Everything the loop thread touches lives here, owned jointly by the controller and the loop.
struct MonitorController::Core : std::enable_shared_from_this<MonitorController::Core> {
  Core(std::shared_ptr<Repository> repository, std::shared_ptr<LineAdapter> line_adapter,
       std::shared_ptr<AiAdapter> ai_adapter, MonitorOptions options)
      : parts_(std::move(repository), std::move(line_adapter), std::move(ai_adapter),
               std::move(options)),
        cycle_(parts_) {}

  struct Loop {
    ThreadHandle handle;
    std::shared_ptr<StopSignal> signal;
  };

  bool start(bool background);
  bool stop();
  MonitorSnapshot snapshot();
  bool pause_for(std::chrono::duration<double> duration);
  bool resume();
  bool run_cycle(const std::shared_ptr<StopSignal>& stop_signal);
  std::shared_ptr<StopSignal> current_signal();
  // Ends the current loop (without waiting for it).
  void end_loop();
  std::optional<ThreadHandle> loop_handle();

 private:
  // Whether start is refused (the refusal is shown and logged); under the lock.
  bool _start_refused();
  void _run_loop(const std::shared_ptr<StopSignal>& stop_signal);

  MonitorParts parts_;
  MonitorCycle cycle_;
  // The loop and its stop signal; start holds it from its checks until the loop runs.
  std::mutex mutex_;
  std::shared_ptr<StopSignal> stop_signal_ = std::make_shared<StopSignal>();
  std::optional<Loop> thread_;
};

std::shared_ptr<StopSignal> MonitorController::Core::current_signal() {
  std::lock_guard lock(mutex_);
  return stop_signal_;
}

void MonitorController::Core::end_loop() {
  std::lock_guard lock(mutex_);
  stop_signal_->set();
}

std::optional<ThreadHandle> MonitorController::Core::loop_handle() {
  std::lock_guard lock(mutex_);
  if (!thread_) return std::nullopt;
  return thread_->handle;
}

bool MonitorController::Core::_start_refused() {
  auto refuse = [&](MonitorStatus status, const std::string& message, const std::string& reason) {
    parts_.board.refuse(status, message);
    log_event("monitor_start_rejected", {{"reason", reason}});
    return true;
  };
  if (parts_.options.region_blocked) {
    return refuse(MonitorStatus::region_blocked, "region_blocked", "region_blocked");
  }
  if (!parts_.options.automation_allowed) {
    return refuse(MonitorStatus::permission_required, "macos_permissions_required",
                  "macos_permissions_required");
  }
  bool window_found = false;
  try {
    window_found = parts_.line->main_window_exists();
  } catch (const NoDisplayError&) {
    // Without a display LINE cannot be there either; opening its window would not help.
    return refuse(MonitorStatus::display_required, "no_display", "no_display");
  } catch (...) {
    const ErrorInfo error = current_error();
    parts_.board.refuse(MonitorStatus::line_window_required, "line_main_window_not_found");
    log_event("monitor_start_rejected", {{"reason", "line_main_window_check_failed"},
                                         {"error_type", error.type},
                                         {"error", error.message}});
    return true;
  }
  if (!window_found) {
    return refuse(MonitorStatus::line_window_required, "line_main_window_not_found",
                  "line_main_window_not_found");
  }
  // Without a model to ask every chat would be opened, so marked read, and left unanswered.
  if (const auto refusal = parts_.ai->start_refusal(parts_.repository->get_settings())) {
    return refuse(refusal->status, refusal->message, refusal->message);
  }
  if (parts_.repository->list_monitor_targets().empty()) {
    return refuse(MonitorStatus::target_required, "no_enabled_targets", "no_enabled_targets");
  }
  return false;
}

bool MonitorController::Core::start(bool background) {
  log_event("monitor_start_requested", {{"background", background}});
  {
    std::lock_guard lock(mutex_);
    if (_start_refused()) return false;
    if (parts_.board.enabled() || (thread_ && thread_->handle.is_alive())) {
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
    parts_.board.started();
    if (loop) thread_ = std::move(loop);
  }
  log_event("monitor_started", {{"background", background}});
  return true;
}

bool MonitorController::Core::stop() {
  log_event("monitor_stop_requested");
  std::lock_guard lock(mutex_);
  stop_signal_->set();
  const bool was_enabled = parts_.board.stopped();
  {
    std::lock_guard retries_lock(parts_.retries_mutex);
    parts_.retries.clear();
  }
  log_event("monitor_stopped", {{"was_enabled", was_enabled}});
  return was_enabled;
}

bool MonitorController::Core::pause_for(std::chrono::duration<double> duration) {
  return parts_.board.pause_for(duration);
}

bool MonitorController::Core::resume() { return parts_.board.resume(); }

MonitorSnapshot MonitorController::Core::snapshot() {
  // Counted before the board is read: a database read under its lock made every status poll and
  // state read wait for each other's.
  const std::int64_t selected = parts_.repository->count_monitor_targets();
  const bool review_mode = parts_.repository->get_reply_mode() == ReplyMode::review;
  return parts_.board.snapshot(selected, review_mode);
}

bool MonitorController::Core::run_cycle(const std::shared_ptr<StopSignal>& stop_signal) {
  return cycle_.run(*stop_signal);
}

void MonitorController::Core::_run_loop(const std::shared_ptr<StopSignal>& stop_signal) {
  // The first cycle begins once start has shown monitoring on: start holds the lock until then.
  { std::lock_guard lock(mutex_); }
  try {
    while (!stop_signal->is_set()) {
      const bool processed = cycle_.run(*stop_signal);
      if (stop_signal->is_set()) {
        log_event("monitor_loop_stopped", {{"stage", "after_cycle"}});
        break;
      }
      const double seconds =
          static_cast<double>(parts_.repository->get_settings().check_interval_seconds);
      log_event("monitor_interval_started",
                {{"seconds", seconds}, {"previous_cycle_processed", processed}});
      if (!parts_.interruptible_sleep(seconds, *stop_signal)) {
        log_event("monitor_interval_interrupted", {{"seconds", seconds}});
        break;
      }
      log_event("monitor_interval_completed", {{"seconds", seconds}});
    }
  } catch (...) {
    // An error outside the guarded sections ends the loop; the monitor must not keep looking alive.
    const ErrorInfo error = current_error();
    log_failure("monitor_loop_failed", {{"error_type", error.type}, {"error", error.message}});
    parts_.board.loop_failed(*stop_signal, "monitor_loop_failed: " + error.message);
  }
  std::lock_guard lock(mutex_);
  if (thread_ && thread_->signal == stop_signal) thread_.reset();
}

MonitorController::MonitorController(std::shared_ptr<Repository> repository,
                                     std::shared_ptr<LineAdapter> line_adapter,
                                     std::shared_ptr<AiAdapter> ai_adapter, MonitorOptions options)
    : core_(std::make_shared<Core>(std::move(repository), std::move(line_adapter),
                                   std::move(ai_adapter), std::move(options))) {}

MonitorController::~MonitorController() {
  // Nobody can stop a loop once its controller is gone, so end it here (without waiting for it).
  core_->end_loop();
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
  const std::optional<ThreadHandle> handle = core_->loop_handle();
  return !handle || handle->join_for(timeout);
}

}  // namespace pemble
