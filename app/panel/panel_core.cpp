#include "panel/panel_core.h"

#include <chrono>
#include <ctime>
#include <string>
#include <utility>

#include "base/config.h"
#include "engine/monitor.h"
#include "remote/updates.h"
#include "storage/repositories.h"
#include "support/text.h"
#include "support/time.h"

namespace pemble {

namespace {

bool is_chinese(std::string_view locale) { return locale == "zh-TW"; }

// A snapshot member as text: absent and null give nothing, other non-text values their JSON text.
std::string member_text(const Json& snapshot, const char* key) {
  if (!snapshot.is_object()) return {};
  const auto it = snapshot.find(key);
  if (it == snapshot.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

}  // namespace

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
  if (count == snapshot.end() || !count->is_number_integer()) return {};
  const auto n = count->get<std::int64_t>();
  if (n <= 0) return {};
  const PanelCopy& copy =
      n == 1 ? PANEL_WINDOW_COPY.draft_waiting : PANEL_WINDOW_COPY.drafts_waiting;
  return std::to_string(n) + std::string(copy.in(locale));
}

std::string status_text(std::string_view locale, const Json& snapshot) {
  std::string status = "stopped";
  if (snapshot.is_object() && snapshot.contains("status")) status = member_text(snapshot, "status");

  std::string text = status;
  for (const StatusCopyEntry& entry : STATUS_COPY) {
    if (entry.status == status) {
      text = std::string(entry.copy.in(locale));
      break;
    }
  }

  const std::string target = mark_invisible_characters(member_text(snapshot, "currentTarget"));
  if (!target.empty()) text += (is_chinese(locale) ? "\xEF\xBC\x9A" : ": ") + target;  // "："

  // These already say what to do; their message only repeats the code.
  const bool message_shown = status != "target_required" && status != "permission_required" &&
                             status != "line_window_required" &&
                             status != "ai_credential_required" &&
                             status != "ai_server_required" && status != "display_required";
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
  return status_text(locale, Json{{"status", "error"}}) + ": " + std::string(message);
}

std::vector<std::pair<std::string, std::string>> panel_update_downloads(const Json& update_result) {
  std::vector<std::pair<std::string, std::string>> offered;
  if (!update_result.is_object()) return offered;
  const auto available = update_result.find("updateAvailable");
  if (available == update_result.end() || *available != true) return offered;
  const auto downloads = update_result.find("downloads");
  if (downloads == update_result.end() || !downloads->is_object()) return offered;
  for (std::string_view platform : SUPPORTED_PLATFORMS) {
    const auto url = downloads->find(std::string(platform));
    if (url != downloads->end() && is_valid_https_url(*url)) {
      offered.emplace_back(std::string(platform), url->get<std::string>());
    }
  }
  return offered;
}

const std::string& UpdateBannerCopy::platform_label(std::string_view platform) const {
  return platform == "macos" ? macos : windows;
}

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
  Json out = monitor_->snapshot().to_json();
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
  if (options_.quit) options_.quit();
}

void PanelBridge::_open(const std::string& url) {
  if (options_.opener) options_.opener(url);
}

void PanelBridge::_changed() {
  if (options_.on_changed) options_.on_changed();
}

}  // namespace pemble
