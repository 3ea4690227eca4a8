#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/monitor_status.h"
#include "support/json.h"

namespace pemble {

class MonitorControl;
class Repository;
class UpdateSource;

// One text of the control panel in its two languages.
struct PanelCopy {
  std::string_view zh_tw;
  std::string_view en;
  // The text for a locale: Chinese for exactly "zh-TW", English for anything else ("ja" included).
  std::string_view in(std::string_view locale) const;
};

// The panel's language for a locale: "zh-TW" for exactly "zh-TW", otherwise "en".
std::string panel_language(std::string_view locale);

// The monitor's status as the panel shows it; none for "region_blocked" and "not_configured", which
// are shown as their bare code on purpose.
std::optional<PanelCopy> status_copy(MonitorStatus status);

inline constexpr PanelCopy AI_TIMEOUT_ALERT_COPY = {
    "AI 目前沒有回應，請切換 AI 模型或稍後再試。",
    "AI is not responding. Switch AI models or try again later."};

// How long "Pause for 30 minutes" lets LINE alone.
inline constexpr std::chrono::minutes PAUSE_DURATION{30};

// The fixed texts of the panel window and its tray menu.
struct PanelWindowCopy {
  PanelCopy subtitle{"Anti-scam companion", "Anti-scam companion"};
  PanelCopy selected_targets{"已勾選對象", "Selected targets"};
  PanelCopy start{"開始", "Start"};
  PanelCopy stop{"停止", "Stop"};
  PanelCopy open_management{"開啟管理介面", "Open management"};
  PanelCopy quit_app{"結束 App", "Quit App"};
  PanelCopy tray_show{"顯示 Pemble", "Show Pemble"};
  PanelCopy tray_quit{"結束", "Quit"};
  PanelCopy last_failure{"上次失敗", "Last failure"};
  PanelCopy pause{"暫停 30 分鐘", "Pause for 30 minutes"};
  PanelCopy resume{"繼續", "Resume"};
  // After the number of replies waiting for review.
  PanelCopy draft_waiting{" 則回覆等待審核", " reply waiting for review"};
  PanelCopy drafts_waiting{" 則回覆等待審核", " replies waiting for review"};
};
inline constexpr PanelWindowCopy PANEL_WINDOW_COPY{};

std::string ai_timeout_alert_copy(std::string_view locale);

// Where "Open management" goes while replies wait for review: the review page of the front end.
inline constexpr std::string_view REVIEW_PAGE_FRAGMENT = "#/review";

// The line that tells how many replies wait for review ("pendingDraftCount" of the snapshot), e.g.
// "2 replies waiting for review"; empty when none waits.
std::string drafts_waiting_text(std::string_view locale, const Json& snapshot);

// One line of status text for a snapshot with the monitor's keys ("status", "currentTarget",
// "message"); a snapshot without "status" counts as stopped.
std::string status_text(std::string_view locale, const Json& snapshot);

// The line under the status that tells the snapshot's "lastFailure": when (local time), which
// target and the message, e.g. "Last failure at 14:05: Kevin (send_failed)"; empty when there is
// none.
std::string last_failure_text(std::string_view locale, const Json& snapshot);

// The line that replaces the status when a panel action failed: the error copy, ": " and the
// message.
std::string panel_error_text(std::string_view locale, std::string_view message);

// The (platform, URL) pairs an update result offers, in the order of SUPPORTED_PLATFORMS; only
// valid https links, and nothing unless an update is available.
std::vector<std::pair<std::string, std::string>> panel_update_downloads(const Json& update_result);

// The update banner's texts for a locale. "emphasis" is the part of the note naming the
// permissions.
struct UpdateBannerCopy {
  std::string heading;
  std::string note;
  std::string emphasis;
  std::string windows;
  std::string macos;
  // The button label of a platform of SUPPORTED_PLATFORMS.
  const std::string& platform_label(std::string_view platform) const;
};
UpdateBannerCopy panel_update_copy(std::string_view locale, const Json& update_result);

// What the panel window reads and does. PanelBridge is the real one; the window's tests use fakes.
class PanelActions {
 public:
  virtual ~PanelActions() = default;
  // The monitor snapshot with "selectedTargetCount" counted afresh, "pendingDraftCount" (replies
  // waiting for review), "version" and "update".
  virtual Json snapshot() = 0;
  // True when a download link of the platform was handed to the opener.
  virtual bool open_update(const std::string& platform) = 0;
  // The monitor's own answer: true when its state changed.
  virtual bool start_monitor() = 0;
  virtual bool stop_monitor() = 0;
  // Pauses monitoring for PAUSE_DURATION (true when it was on), or ends the pause.
  virtual bool pause_monitor() = 0;
  virtual bool resume_monitor() = 0;
  virtual void open_management() = 0;
  virtual void quit_app() = 0;
};

// The toggle button's step, from a fresh snapshot: stops monitoring while it is on, else starts it.
void toggle_monitoring(PanelActions& actions);
// The pause button's step, from a fresh snapshot: resumes while paused, else pauses.
void toggle_pausing(PanelActions& actions);

struct PanelBridgeOptions {
  // Absent: the panel shows no update.
  std::shared_ptr<UpdateSource> update_state{};
  // Opens a URL (in the browser); what it reports is not used.
  std::function<void(const std::string& url)> opener{};
  // What "Open management" hands the opener for a page of the front end ("" or "#/review"): a
  // one-time login into that page that puts no secret on the opener's command line. Empty:
  // MANAGEMENT_URL with the page.
  std::function<std::string(std::string_view page)> management_address{};
  // Shuts the program down.
  std::function<void()> quit{};
  // Told after every start or stop.
  std::function<void()> on_changed{};
};

// The control panel's way into the program: it reaches data only through the repository, the
// monitor and the update state, which guard themselves, so it keeps no lock and no state of its
// own.
class PanelBridge : public PanelActions {
 public:
  PanelBridge(std::shared_ptr<Repository> repository, std::shared_ptr<MonitorControl> monitor,
              PanelBridgeOptions options = {});

  Json snapshot() override;
  bool open_update(const std::string& platform) override;
  bool start_monitor() override;
  bool stop_monitor() override;
  bool pause_monitor() override;
  bool resume_monitor() override;
  // Opens the management address (PanelBridgeOptions::management_address) with the opener, at
  // the review page while replies wait for review.
  void open_management() override;
  void quit_app() override;

 private:
  void _open(const std::string& url);
  void _changed();

  std::shared_ptr<Repository> repository_;
  std::shared_ptr<MonitorControl> monitor_;
  PanelBridgeOptions options_;
};

}  // namespace pemble
