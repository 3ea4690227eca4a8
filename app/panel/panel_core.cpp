#include "panel/panel_core.h"

#include <chrono>
#include <ctime>
#include <string>
#include <utility>

#include "api/wire.h"
#include "base/config.h"
#include "engine/monitor.h"
#include "remote/updates.h"
#include "storage/repositories.h"
#include "support/text.h"
#include "support/time.h"

namespace pemble {

namespace {

// The one language test behind every text here. It is an exact match: "zh-CN", "zh" and "zh-tw"
// all get English.
bool is_chinese(std::string_view locale) { return locale == "zh-TW"; }

// A snapshot member as text: absent and null give nothing, other non-text values their JSON text.
std::string member_text(const Json& snapshot, const char* key) {
  if (!snapshot.is_object()) return {};
  const auto it = snapshot.find(key);
  if (it == snapshot.end() || it->is_null()) return {};
  // Taken with get, not dump, which would put JSON quotes around the text; dump is for the rest,
  // so 5 becomes "5".
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// The refusals whose copy already says what to do; their message only repeats the code.
bool says_what_to_do(MonitorStatus status) {
  switch (status) {
    case MonitorStatus::target_required:
    case MonitorStatus::permission_required:
    case MonitorStatus::line_window_required:
    case MonitorStatus::ai_credential_required:
    case MonitorStatus::ai_server_required:
    case MonitorStatus::display_required:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<PanelCopy> status_copy(MonitorStatus status) {
  switch (status) {
    case MonitorStatus::stopped:
      return PanelCopy{"已停止", "Stopped"};
    case MonitorStatus::monitoring:
      return PanelCopy{"正在監控新訊息", "Monitoring for new messages"};
    case MonitorStatus::waiting:
      return PanelCopy{"等待新訊息", "Waiting for new messages"};
    case MonitorStatus::processing:
      return PanelCopy{"正在處理", "Processing"};
    case MonitorStatus::permission_required:
      return PanelCopy{"需要系統權限", "System permissions required"};
    case MonitorStatus::line_window_required:
      return PanelCopy{"請先開啟 LINE 主視窗", "Open the LINE main window first"};
    case MonitorStatus::target_required:
      return PanelCopy{"請先勾選至少一個對象", "Select at least one target first"};
    case MonitorStatus::ai_credential_required:
      return PanelCopy{"請先設定 AI 金鑰", "Set up an AI key first"};
    case MonitorStatus::ai_server_required:
      return PanelCopy{"請先在設定中填好 AI 伺服器並啟動它",
                       "Set up the AI server in Settings and start it first"};
    case MonitorStatus::display_required:
      return PanelCopy{"沒有可用的螢幕，Pemble 看不到 LINE",
                       "No display: Pemble cannot see LINE here"};
    case MonitorStatus::paused_by_user:
      return PanelCopy{"已暫停，暫時不操作 LINE", "Paused: LINE is left alone for now"};
    case MonitorStatus::waiting_for_user_idle:
      return PanelCopy{"等你離開電腦後再回覆", "Waiting until you step away from the computer"};
    case MonitorStatus::user_took_over:
      return PanelCopy{"你正在使用電腦，先放手，稍後再回覆", "Let go while you use the computer"};
    case MonitorStatus::display_scale_unknown:
      return PanelCopy{"無法判斷 LINE 的顯示縮放，暫不點選任何地方",
                       "Cannot tell LINE's display scale: nothing is clicked"};
    case MonitorStatus::error:
      return PanelCopy{"發生錯誤", "Error"};
    case MonitorStatus::region_blocked:
    case MonitorStatus::not_configured:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string_view PanelCopy::in(std::string_view locale) const {
  return is_chinese(locale) ? zh_tw : en;
}

std::string panel_language(std::string_view locale) { return is_chinese(locale) ? "zh-TW" : "en"; }

std::string ai_timeout_alert_copy(std::string_view locale) {
  return std::string(AI_TIMEOUT_ALERT_COPY.in(locale));
}

std::string drafts_waiting_text(std::string_view locale, const Json& snapshot) {
  if (!snapshot.is_object()) return {};
  const auto count = snapshot.find("pendingDraftCount");
  // Only a JSON integer counts: 2 gives a line, while 2.0 or "2" gives none.
  if (count == snapshot.end() || !count->is_number_integer()) return {};
  const auto n = count->get<std::int64_t>();
  if (n <= 0) return {};
  // English needs the singular for exactly 1. Both texts begin with a space, so the number is
  // joined on directly.
  const PanelCopy& copy =
      n == 1 ? PANEL_WINDOW_COPY.draft_waiting : PANEL_WINDOW_COPY.drafts_waiting;
  return std::to_string(n) + std::string(copy.in(locale));
}

std::string status_text(std::string_view locale, const Json& snapshot) {
  std::string status = to_string(MonitorStatus::stopped);
  if (snapshot.is_object() && snapshot.contains("status")) status = member_text(snapshot, "status");

  // A status this program does not know is shown as its code.
  const std::optional<MonitorStatus> known = find_word<MonitorStatus>(status);
  const std::optional<PanelCopy> copy = known ? status_copy(*known) : std::nullopt;
  std::string text = copy ? std::string(copy->in(locale)) : status;

  const std::string target = mark_invisible_characters(member_text(snapshot, "currentTarget"));
  if (!target.empty()) text += (is_chinese(locale) ? "\xEF\xBC\x9A" : ": ") + target;  // "："

  const bool message_shown = !known || !says_what_to_do(*known);
  const std::string message = member_text(snapshot, "message");
  if (!message.empty() && message_shown && message != "display_scale_unknown")
    text += " (" + message + ")";
  return text;
}

std::string last_failure_text(std::string_view locale, const Json& snapshot) {
  if (!snapshot.is_object()) return {};
  const auto failure = snapshot.find("lastFailure");
  if (failure == snapshot.end() || !failure->is_object()) return {};
  const std::string target = mark_invisible_characters(member_text(*failure, "target"));
  const std::string message = member_text(*failure, "message");
  std::string when;
  if (const auto at = parse_iso8601(member_text(*failure, "at"))) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(*at);
    if (const std::tm* local = std::localtime(&seconds)) {
      char clock[8];
      if (std::strftime(clock, sizeof clock, "%H:%M", local) > 0) when = clock;
    }
  }
  const bool chinese = is_chinese(locale);
  std::string text(PANEL_WINDOW_COPY.last_failure.in(locale));
  if (!when.empty()) text += (chinese ? " " : " at ") + when;
  text += chinese ? "\xEF\xBC\x9A" : ": ";  // "："
  text += target;
  if (!message.empty()) text += " (" + message + ")";
  return text;
}

std::string panel_error_text(std::string_view locale, std::string_view message) {
  return status_text(locale, Json{{"status", MonitorStatus::error}}) + ": " + std::string(message);
}

std::vector<std::pair<std::string, std::string>> panel_update_downloads(const Json& update_result) {
  std::vector<std::pair<std::string, std::string>> offered;
  if (!update_result.is_object()) return offered;
  const auto available = update_result.find("updateAvailable");
  // Compared with true as JSON, so a number or the text "true" offers nothing.
  if (available == update_result.end() || *available != true) return offered;
  const auto downloads = update_result.find("downloads");
  if (downloads == update_result.end() || !downloads->is_object()) return offered;
  // Walks the fixed platform list, not the JSON, so the order is stable and keys for other
  // platforms are ignored.
  for (std::string_view platform : SUPPORTED_PLATFORMS) {
    const auto url = downloads->find(std::string(platform));
    if (url != downloads->end() && is_valid_https_url(*url)) {
      offered.emplace_back(std::string(platform), url->get<std::string>());
    }
  }
  return offered;
}

const std::string& UpdateBannerCopy::platform_label(std::string_view platform) const {
  // Anything but "macos" gets the Windows label. The reference points into this object, which must
  // outlive its use.
  return platform == "macos" ? macos : windows;
}

// In both languages emphasis must stay an exact substring of note; change the two together.
UpdateBannerCopy panel_update_copy(std::string_view locale, const Json& update_result) {
  const std::string version = member_text(update_result, "latestVersion");
  if (is_chinese(locale)) {
    return {
        .heading = "新版 " + version + "，立即下載",
        .note = "＊Mac OS 版安裝後請重新設定，輔助使用、螢幕與系統錄音以及自動化等三種權限",
        .emphasis = "螢幕與系統錄音以及自動化等三種權限",
        .windows = "Win 版",
        .macos = "Mac OS 版",
    };
  }
  return {
      .heading = "Version " + version + " is ready to download",
      .note =
          "After installing the Mac OS version, configure Accessibility, Screen & System Audio "
          "Recording, and Automation permissions again.",
      .emphasis = "Screen & System Audio Recording, and Automation permissions",
      .windows = "Windows",
      .macos = "Mac OS",
  };
}

void toggle_monitoring(PanelActions& actions) {
  if (actions.snapshot().value("enabled", Json(false)) == true) {
    actions.stop_monitor();
  } else {
    actions.start_monitor();
  }
}

void toggle_pausing(PanelActions& actions) {
  if (actions.snapshot().value("paused", Json(false)) == true) {
    actions.resume_monitor();
  } else {
    actions.pause_monitor();
  }
}

PanelBridge::PanelBridge(std::shared_ptr<Repository> repository,
                         std::shared_ptr<MonitorControl> monitor, PanelBridgeOptions options)
    : repository_(std::move(repository)),
      monitor_(std::move(monitor)),
      options_(std::move(options)) {}

Json PanelBridge::snapshot() {
  Json out = monitor_snapshot_for_api(monitor_->snapshot());
  // The monitor's own count is only refreshed per cycle; the panel shows what a start would serve
  // now.
  out["selectedTargetCount"] =
      static_cast<std::int64_t>(repository_->list_monitor_targets().size());
  out["pendingDraftCount"] = repository_->count_pending_drafts();
  out["version"] = APP_VERSION;
  out["update"] = options_.update_state ? options_.update_state->snapshot() : no_update_result();
  return out;
}

bool PanelBridge::open_update(const std::string& platform) {
  if (platform != "windows" && platform != "macos") return false;
  // The list holds copies of the links, so it stays valid after the temporary snapshot is gone.
  // Reading afresh means a click uses the update result of that moment.
  for (const auto& [offered, url] : panel_update_downloads(snapshot()["update"])) {
    if (offered == platform) {
      _open(url);
      return true;
    }
  }
  return false;
}

bool PanelBridge::start_monitor() {
  const bool changed = monitor_->start(true);
  // Runs even when the monitor refused and changed is false, but not when the call throws; the
  // other three actions do the same.
  _changed();
  return changed;
}

bool PanelBridge::pause_monitor() {
  const bool changed = monitor_->pause_for(PAUSE_DURATION);
  _changed();
  return changed;
}

bool PanelBridge::resume_monitor() {
  const bool changed = monitor_->resume();
  _changed();
  return changed;
}

bool PanelBridge::stop_monitor() {
  const bool changed = monitor_->stop();
  _changed();
  return changed;
}

void PanelBridge::open_management() {
  const std::string_view page =
      repository_->count_pending_drafts() > 0 ? REVIEW_PAGE_FRAGMENT : std::string_view();
  _open(options_.management_address ? options_.management_address(page)
                                    : config().MANAGEMENT_URL + std::string(page));
}

void PanelBridge::quit_app() {
  // Without a quit callback this does nothing; stopping the monitor is left to the caller or the
  // callback.
  if (options_.quit) options_.quit();
}

void PanelBridge::_open(const std::string& url) {
  if (options_.opener) options_.opener(url);
}

void PanelBridge::_changed() {
  if (options_.on_changed) options_.on_changed();
}

}  // namespace pemble
