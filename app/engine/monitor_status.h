#pragma once

#include "support/vocabulary.h"

namespace pemble {

// What the monitor is doing, as its snapshot's "status" tells the API, the front end and the panel.
enum class MonitorStatus {
  stopped,
  monitoring,
  waiting,
  processing,
  // Start refused: what is missing.
  permission_required,
  line_window_required,
  target_required,
  ai_credential_required,
  ai_server_required,
  display_required,
  region_blocked,
  // The user comes first: paused, not yet idle long enough, or at the computer mid-chat.
  paused_by_user,
  waiting_for_user_idle,
  user_took_over,
  display_scale_unknown,
  error,
  // The API's own answer in a run of the program without a monitor.
  not_configured,
};

inline constexpr auto MONITOR_STATUSES = make_vocabulary<MonitorStatus>(
    "monitor status", {
                          {MonitorStatus::stopped, "stopped"},
                          {MonitorStatus::monitoring, "monitoring"},
                          {MonitorStatus::waiting, "waiting"},
                          {MonitorStatus::processing, "processing"},
                          {MonitorStatus::permission_required, "permission_required"},
                          {MonitorStatus::line_window_required, "line_window_required"},
                          {MonitorStatus::target_required, "target_required"},
                          {MonitorStatus::ai_credential_required, "ai_credential_required"},
                          {MonitorStatus::ai_server_required, "ai_server_required"},
                          {MonitorStatus::display_required, "display_required"},
                          {MonitorStatus::region_blocked, "region_blocked"},
                          {MonitorStatus::paused_by_user, "paused_by_user"},
                          {MonitorStatus::waiting_for_user_idle, "waiting_for_user_idle"},
                          {MonitorStatus::user_took_over, "user_took_over"},
                          {MonitorStatus::display_scale_unknown, "display_scale_unknown"},
                          {MonitorStatus::error, "error"},
                          {MonitorStatus::not_configured, "not_configured"},
                      });
template <>
struct VocabularyTable<MonitorStatus> {
  static constexpr const auto& table = MONITOR_STATUSES;
};

}  // namespace pemble
