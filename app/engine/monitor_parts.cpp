#include "engine/monitor_parts.h"

#include <exception>
#include <utility>

#include "base/diagnostics.h"
#include "engine/reply.h"
#include "support/errors.h"
#include "support/threads.h"

namespace pemble {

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

MonitorParts::MonitorParts(std::shared_ptr<Repository> repository_in,
                           std::shared_ptr<LineAdapter> line_in, std::shared_ptr<AiAdapter> ai_in,
                           MonitorOptions options_in)
    : repository(std::move(repository_in)),
      line(std::move(line_in)),
      ai(std::move(ai_in)),
      options(std::move(options_in)),
      board(options.user_activity),
      random_(std::random_device{}()) {}

double MonitorParts::reply_delay(const Settings& settings) {
  const auto low = static_cast<double>(settings.reply_delay_min_seconds);
  const auto high = static_cast<double>(settings.reply_delay_max_seconds);
  std::lock_guard lock(random_mutex_);
  // low + (high - low) * u also holds when the bounds come reversed.
  return low + (high - low) * std::uniform_real_distribution<double>(0.0, 1.0)(random_);
}

bool MonitorParts::interruptible_sleep(double seconds, const StopSignal& stop_signal) const {
  if (!(seconds > 0)) seconds = 0;
  if (!options.sleep) return !stop_signal.wait_for(std::chrono::duration<double>(seconds));
  options.sleep(seconds);
  return !stop_signal.is_set();
}

void MonitorParts::notify_exchange_committed(const std::string& target_name) const {
  if (!options.on_exchange_committed) return;
  try {
    options.on_exchange_committed();
  } catch (...) {
    const ErrorInfo error = current_error();
    log_event("exchange_callback_failed",
              {{"target", target_name}, {"error_type", error.type}, {"error", error.message}});
  }
}

bool CycleState::result(CycleFlow flow) const {
  return flow == CycleFlow::end_stopped ? false : processed_any;
}

}  // namespace pemble
