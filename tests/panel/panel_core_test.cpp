/*
 * Checks the panel's texts and its PanelBridge without any window. The copy tests feed JSON
 * snapshots to plain functions and compare whole strings, including the fallback to English and
 * input of the wrong type. The bridge tests use a real repository on a temporary database, with a
 * scripted monitor and callbacks in place of the outside world. Monitor and callbacks write to one
 * shared log, so a test can compare the order of calls as well as their number.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/wire.h"
#include "common/target_values.h"
#include "common/temp_dir.h"
#include "engine/monitor.h"
#include "panel/panel_core.h"
#include "remote/updates.h"
#include "storage/database.h"
#include "storage/repositories.h"
#include "storage/secret_store.h"

namespace pemble {
namespace {

using Downloads = std::vector<std::pair<std::string, std::string>>;

// The expected line is built from the copy for the status code, then the target after a colon,
// then the message in brackets: error, Alice and send_failed give "Error: Alice (send_failed)".
// Chinese uses a full-width colon with no space after it. Only the exact locale zh-TW selects
// Chinese.
TEST(PanelCopyTest, StatusLinesInBothLanguages) {
  struct Case {
    const char* name;
    std::string locale;
    // Holds just the keys a case needs. Missing keys are valid input too: without a status the
    // text is that of a stopped monitor.
    Json snapshot;
    std::string expected;
  };
  const Case cases[] = {
      {"every code has Chinese copy", "zh-TW", {{"status", "stopped"}}, "已停止"},
      {"monitoring zh", "zh-TW", {{"status", "monitoring"}}, "正在監控新訊息"},
      {"waiting zh", "zh-TW", {{"status", "waiting"}}, "等待新訊息"},
      {"permission zh", "zh-TW", {{"status", "permission_required"}}, "需要系統權限"},
      {"line window zh", "zh-TW", {{"status", "line_window_required"}}, "請先開啟 LINE 主視窗"},
      {"target zh", "zh-TW", {{"status", "target_required"}}, "請先勾選至少一個對象"},
      {"error zh", "zh-TW", {{"status", "error"}}, "發生錯誤"},
      {"credential zh", "zh-TW", {{"status", "ai_credential_required"}}, "請先設定 AI 金鑰"},
      {"paused zh", "zh-TW", {{"status", "paused_by_user"}}, "已暫停，暫時不操作 LINE"},
      {"paused en", "en", {{"status", "paused_by_user"}}, "Paused: LINE is left alone for now"},
      {"waiting for the user zh",
       "zh-TW",
       {{"status", "waiting_for_user_idle"}, {"currentTarget", "Alice"}},
       "等你離開電腦後再回覆：Alice"},
      {"user took over en",
       "en",
       {{"status", "user_took_over"}, {"currentTarget", "Alice"}},
       "Let go while you use the computer: Alice"},
      {"credential en leaves its message out",
       "en",
       {{"status", "ai_credential_required"}, {"message", "ai_credential_missing"}},
       "Set up an AI key first"},
      {"no display is not a missing LINE window",
       "en",
       {{"status", "display_required"}, {"message", "no_display"}},
       "No display: Pemble cannot see LINE here"},
      {"a compatible server down zh",
       "zh-TW",
       {{"status", "ai_server_required"}, {"message", "ai_server_unreachable"}},
       "請先在設定中填好 AI 伺服器並啟動它"},
      {"monitoring en", "en", {{"status", "monitoring"}}, "Monitoring for new messages"},
      {"permission en", "en", {{"status", "permission_required"}}, "System permissions required"},
      {"line window en",
       "en",
       {{"status", "line_window_required"}},
       "Open the LINE main window first"},
      {"ja speaks English", "ja", {{"status", "stopped"}}, "Stopped"},
      {"only exactly zh-TW is Chinese", "zh-tw", {{"status", "stopped"}}, "Stopped"},
      {"missing status is stopped", "en", Json::object(), "Stopped"},
      {"missing status is stopped, zh", "zh-TW", Json::object(), "已停止"},
      {"target after a full-width colon",
       "zh-TW",
       {{"status", "processing"}, {"currentTarget", "Alice"}},
       "正在處理：Alice"},
      {"target after colon and space",
       "en",
       {{"status", "processing"}, {"currentTarget", "Alice"}},
       "Processing: Alice"},
      {"target then message",
       "en",
       {{"status", "error"}, {"currentTarget", "Alice"}, {"message", "send_failed"}},
       "Error: Alice (send_failed)"},
      {"a target name that would turn round shows its override",
       "en",
       {{"status", "processing"}, {"currentTarget", "Kevin\u202Egnp.exe"}},
       "Processing: Kevin⟨U+202E⟩gnp.exe"},
      {"target then message, zh",
       "zh-TW",
       {{"status", "error"}, {"currentTarget", "王小明"}, {"message", "send_failed"}},
       "發生錯誤：王小明 (send_failed)"},
      {"message without target",
       "en",
       {{"status", "waiting"}, {"message", "no_matching_unread"}},
       "Waiting for new messages (no_matching_unread)"},
      {"target_required leaves its message out",
       "en",
       {{"status", "target_required"}, {"message", "target_required"}},
       "Select at least one target first"},
      {"permission_required leaves its message out",
       "zh-TW",
       {{"status", "permission_required"}, {"message", "permission_required"}},
       "需要系統權限"},
      {"line_window_required leaves its message out",
       "en",
       {{"status", "line_window_required"}, {"message", "line_window_required"}},
       "Open the LINE main window first"},
      {"empty and null target and message add nothing",
       "en",
       {{"status", "monitoring"}, {"currentTarget", ""}, {"message", ""}},
       "Monitoring for new messages"},
      {"null target adds nothing",
       "zh-TW",
       {{"status", "monitoring"}, {"currentTarget", nullptr}, {"message", nullptr}},
       "正在監控新訊息"},
      {"a display scale that cannot be told is said in words",
       "en",
       {{"status", "display_scale_unknown"}, {"message", "display_scale_unknown"}},
       "Cannot tell LINE's display scale: nothing is clicked"},
      {"a display scale in dispute keeps what each side said",
       "zh-TW",
       {{"status", "display_scale_unknown"},
        {"message", "display_scale_mismatch: window 150%, image 100%"}},
       "無法判斷 LINE 的顯示縮放，暫不點選任何地方 (display_scale_mismatch: window 150%, image 100%)"},
      {"code without copy is shown bare",
       "en",
       {{"status", "region_blocked"}, {"message", "region_blocked"}},
       "region_blocked (region_blocked)"},
      {"code without copy in zh too", "zh-TW", {{"status", "region_blocked"}}, "region_blocked"},
  };
  // Whether a message is left out does not follow from its being equal to the code.
  // ai_credential_required drops the different ai_credential_missing, while region_blocked, which
  // has no copy, shows its message although it is the same word. display_scale_unknown drops the
  // bare code but keeps the text with both percentages, because that tells the user something new.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the case with U+202E the character must come out as visible text. It turns the display
    // order of what follows, so "Kevin" and "gnp.exe" around it would otherwise appear on screen
    // as "Kevinexe.png".
    EXPECT_EQ(status_text(c.locale, c.snapshot), c.expected);
  }
}

// Goes through monitor_snapshot_for_api instead of handwritten JSON, so the key names written by
// the serializer and those read by status_text cannot drift apart unnoticed.
TEST(PanelCopyTest, MonitorSnapshotFeedsStatusText) {
  MonitorSnapshot snapshot;
  snapshot.status = MonitorStatus::processing;
  snapshot.current_target = "Bob";
  EXPECT_EQ(status_text("en", monitor_snapshot_for_api(snapshot)), "Processing: Bob");
  // A target that has been reset must leave no colon or blank behind.
  snapshot.current_target.reset();
  EXPECT_EQ(status_text("en", monitor_snapshot_for_api(snapshot)), "Processing");
}

TEST(PanelCopyTest, TheLastFailureLineTellsWhenWhoAndWhat) {
  // Local time: the test pins the zone.
  const char* zone = std::getenv("TZ");
  // The text is copied because the setenv below may invalidate what getenv returned. After that,
  // zone serves only to tell whether TZ was set at all.
  const std::string saved = zone ? zone : "";
  setenv("TZ", "UTC", 1);
  // Makes the C library read TZ again; localtime_r is not obliged to do so by itself, and the
  // expected hours hold only in UTC.
  tzset();
  // The time has seconds and a fraction, and the line keeps only hours and minutes:
  // 08:30:15.123456 becomes 08:30.
  const Json failure = {{"target", "投資顧問 Kevin"},
                        {"message", "processing_failed: AI request failed"},
                        {"at", "2026-05-01T08:30:15.123456+00:00"}};
  EXPECT_EQ(last_failure_text("en", {{"lastFailure", failure}}),
            "Last failure at 08:30: 投資顧問 Kevin (processing_failed: AI request failed)");
  EXPECT_EQ(last_failure_text("zh-TW", {{"lastFailure", failure}}),
            "上次失敗 08:30：投資顧問 Kevin (processing_failed: AI request failed)");
  // A time that cannot be parsed removes only the "at" part; target and message are still worth
  // showing.
  Json undated = failure;
  undated["at"] = "soon";
  EXPECT_EQ(last_failure_text("ja", {{"lastFailure", undated}}),
            "Last failure: 投資顧問 Kevin (processing_failed: AI request failed)");
  // A null failure and a missing key both give an empty string.
  EXPECT_EQ(last_failure_text("en", {{"lastFailure", nullptr}}), "");
  EXPECT_EQ(last_failure_text("zh-TW", Json::object()), "");
  MonitorSnapshot snapshot;
  // The same line starting from the monitor's own type, which also covers its key names. This time
  // has no fraction, so both forms have to be accepted.
  snapshot.last_failure = MonitorFailure{"Bob", "send_failed", "2026-05-01T23:59:00+00:00"};
  EXPECT_EQ(last_failure_text("en", monitor_snapshot_for_api(snapshot)),
            "Last failure at 23:59: Bob (send_failed)");
  // An unset TZ is not the same as an empty one, so it is removed again instead of being set to
  // the empty saved text. EXPECT does not leave the function, so a failed comparison above still
  // gets here.
  if (zone) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Puts the original zone into effect for the tests that run later in this process.
  tzset();
}

// The error line takes the message as it is and does not use the full-width colon that Chinese
// status lines have.
TEST(PanelCopyTest, AlertAndErrorLines) {
  EXPECT_EQ(ai_timeout_alert_copy("zh-TW"), "AI 目前沒有回應，請切換 AI 模型或稍後再試。");
  EXPECT_EQ(ai_timeout_alert_copy("en"),
            "AI is not responding. Switch AI models or try again later.");
  EXPECT_EQ(ai_timeout_alert_copy("ja"), ai_timeout_alert_copy("en"));
  // An ASCII colon and a space in both languages.
  EXPECT_EQ(panel_error_text("zh-TW", "database is locked"), "發生錯誤: database is locked");
  EXPECT_EQ(panel_error_text("ja", "boom"), "Error: boom");
}

TEST(PanelCopyTest, RepliesWaitingForReviewInBothLanguages) {
  // Covers the singular in English (1 reply, 2 replies) and the inputs that give no line: zero, a
  // missing count, and a count sent as the text "2", which is not converted.
  const struct {
    Json snapshot;
    const char* zh_tw;
    const char* en;
  } cases[] = {
      {Json{{"pendingDraftCount", 2}}, "2 則回覆等待審核", "2 replies waiting for review"},
      {Json{{"pendingDraftCount", 1}}, "1 則回覆等待審核", "1 reply waiting for review"},
      {Json{{"pendingDraftCount", 0}}, "", ""},
      {Json{{"status", "waiting"}}, "", ""},
      {Json{{"pendingDraftCount", "2"}}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.snapshot.dump());
    EXPECT_EQ(drafts_waiting_text("zh-TW", c.snapshot), c.zh_tw);
    EXPECT_EQ(drafts_waiting_text("en", c.snapshot), c.en);
    EXPECT_EQ(drafts_waiting_text("ja", c.snapshot), c.en);
  }
}

// Heading, note and button captions come from one call. The Chinese text is checked down to its
// bytes, since full-width and ASCII punctuation are easy to confuse in an editor.
TEST(PanelCopyTest, UpdateBannerTexts) {
  const Json result = {{"checked", true},
                       {"updateAvailable", true},
                       {"latestVersion", "1.1.0"},
                       {"downloads", {{"windows", "https://example.test/w.exe"}}}};
  const UpdateBannerCopy zh = panel_update_copy("zh-TW", result);
  EXPECT_EQ(zh.heading, "新版 1.1.0，立即下載");
  EXPECT_EQ(zh.note, "＊Mac OS 版安裝後請重新設定，輔助使用、螢幕與系統錄音以及自動化等三種權限");
  EXPECT_EQ(zh.emphasis, "螢幕與系統錄音以及自動化等三種權限");
  EXPECT_EQ(zh.windows, "Win 版");
  EXPECT_EQ(zh.macos, "Mac OS 版");
  // Full-width punctuation, byte for byte: U+FF0C in the heading; U+FF0A, U+3001, U+FF0C in the
  // note.
  EXPECT_NE(zh.heading.find("\xEF\xBC\x8C"), std::string::npos);
  // rfind with position 0 can match only at the start, so this says that the note begins with the
  // full-width asterisk.
  EXPECT_EQ(zh.note.rfind("\xEF\xBC\x8A", 0), 0u);
  EXPECT_NE(zh.note.find("\xE3\x80\x81"), std::string::npos);
  EXPECT_NE(zh.note.find("\xEF\xBC\x8C"), std::string::npos);
  // Catches an ASCII comma slipped in beside the full-width one, which the searches above would
  // not notice.
  EXPECT_EQ(zh.note.find(','), std::string::npos);
  // The emphasis is the note's tail.
  EXPECT_EQ(zh.note.substr(zh.note.size() - zh.emphasis.size()), zh.emphasis);

  for (const char* locale : {"en", "ja"}) {
    SCOPED_TRACE(locale);
    const UpdateBannerCopy en = panel_update_copy(locale, result);
    EXPECT_EQ(en.heading, "Version 1.1.0 is ready to download");
    EXPECT_EQ(en.note,
              "After installing the Mac OS version, configure Accessibility, Screen & System Audio "
              "Recording, and Automation permissions again.");
    // In English the emphasis lies inside the note, before the closing "again.", so it is not the
    // note's tail as in Chinese. Code that highlights it has to search for it.
    EXPECT_EQ(en.emphasis, "Screen & System Audio Recording, and Automation permissions");
    // Maps a platform key, as used in the downloads, to its button caption.
    EXPECT_EQ(en.platform_label("windows"), "Windows");
    EXPECT_EQ(en.platform_label("macos"), "Mac OS");
  }
  // A result without a version still yields a heading. The place of the version stays empty, which
  // is why two spaces are expected.
  EXPECT_EQ(panel_update_copy("en", no_update_result()).heading, "Version  is ready to download");
}

// The filter lets a link through only if updateAvailable is the boolean true, the downloads are a
// mapping, the platform is windows or macos, and the link is text starting with https in either
// case.
TEST(PanelCopyTest, OfferedDownloads) {
  struct Case {
    const char* name;
    Json result;
    Downloads expected;
  };
  // The expected lists are ordered pairs. The first case names macos first in the JSON and still
  // wants windows first, so the order is fixed by the function and not by the input.
  const Case cases[] = {
      {"both, windows first",
       {{"updateAvailable", true},
        {"downloads", {{"macos", "https://x.test/m.dmg"}, {"windows", "https://x.test/w.exe"}}}},
       {{"windows", "https://x.test/w.exe"}, {"macos", "https://x.test/m.dmg"}}},
      {"only macos",
       {{"updateAvailable", true}, {"downloads", {{"macos", "https://x.test/m.dmg"}}}},
       {{"macos", "https://x.test/m.dmg"}}},
      {"no update although downloads are listed",
       {{"updateAvailable", false}, {"downloads", {{"windows", "https://x.test/w.exe"}}}},
       {}},
      {"truthy but not true",
       {{"updateAvailable", 1}, {"downloads", {{"windows", "https://x.test/w"}}}},
       {}},
      {"downloads not a mapping",
       {{"updateAvailable", true}, {"downloads", Json::array({"https://x.test/w.exe"})}},
       {}},
      {"downloads missing", {{"updateAvailable", true}}, {}},
      {"links that are not https are skipped",
       {{"updateAvailable", true},
        {"downloads",
         {{"windows", "http://x.test/w.exe"},
          {"macos", "javascript:alert(1)"},
          {"linux", "https://x"}}}},
       {}},
      {"non-text link skipped, other kept",
       {{"updateAvailable", true},
        {"downloads", {{"windows", 42}, {"macos", "HTTPS://x.test/m.dmg"}}}},
       {{"macos", "HTTPS://x.test/m.dmg"}}},
      {"before the check finished", initial_update_result(), {}},
      {"not a mapping at all", Json("update"), {}},
  };
  // Input of the wrong shape must give an empty list and not an exception, down to a result that
  // is just a string.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(panel_update_downloads(c.result), c.expected);
  }
}

// A monitor whose answers the test sets, recording what it was asked.
class ScriptedMonitor : public MonitorControl {
 public:
  // The call is logged even when the answer is a refusal. Only an accepted start switches enabled
  // on; a refused one leaves the state as it was.
  bool start(bool background) override {
    calls.push_back(background ? "start(background)" : "start(foreground)");
    if (start_answer) state.enabled = true;
    return start_answer;
  }
  // Answers whether monitoring was on, so a second stop in a row gives false.
  bool stop() override {
    calls.push_back("stop");
    const bool was = state.enabled;
    state.enabled = false;
    return was;
  }
  MonitorSnapshot snapshot() override { return state; }
  // A pause takes hold only while monitoring is enabled. The cast cuts to whole seconds, so thirty
  // minutes is logged as "pause_for 1800".
  bool pause_for(std::chrono::duration<double> duration) override {
    calls.push_back("pause_for " + std::to_string(static_cast<int>(duration.count())));
    state.paused = state.enabled;
    return state.paused;
  }
  // Like stop, it reports the state before the call: true only if there was a pause to end.
  bool resume() override {
    calls.push_back("resume");
    const bool was = state.paused;
    state.paused = false;
    return was;
  }

  // Public so that tests can write it directly and set up a situation without leaving a call in
  // the log.
  MonitorSnapshot state;
  bool start_answer = true;
  // A reference to the fixture's log, which must outlive this object. Sharing it with the bridge
  // callbacks puts monitor calls and notifications into one sequence.
  std::vector<std::string>& calls;
  explicit ScriptedMonitor(std::vector<std::string>& log) : calls(log) {}
};

// Gives the same update result at every call, so what the bridge makes of it is the only thing
// under test.
class FixedUpdate : public UpdateSource {
 public:
  explicit FixedUpdate(Json result) : result_(std::move(result)) {}
  Json snapshot() const override { return result_; }

 private:
  Json result_;
};

// Fixture with a real database and repository and a scripted monitor. The monitor's calls and the
// quit and change callbacks end up in calls_, while opened addresses go to opened_.
class PanelBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ =
        std::make_shared<Database>(dir_ / "pemble.sqlite3", std::make_shared<MemorySecretStore>());
    // The tables must exist before the repository is used, as the tests add targets straight away.
    database_->migrate();
    repository_ = std::make_shared<Repository>(database_);
    monitor_ = std::make_shared<ScriptedMonitor>(calls_);
  }

  // reply_enabled decides whether the target is included in the count that the panel shows.
  Target add_target(const std::string& name, bool reply_enabled) {
    return repository_->create_target(
        test::target_values_for(name, "busy-bakery-owner", reply_enabled));
  }

  // Each call builds a new bridge on the same repository and monitor. The callbacks capture the
  // fixture, so the bridge must not outlive the test. A null update stands for a bridge with no
  // update state.
  PanelBridge bridge(std::shared_ptr<UpdateSource> update = nullptr) {
    return PanelBridge(repository_, monitor_,
                       {.update_state = std::move(update),
                        .opener = [this](const std::string& url) { opened_.push_back(url); },
                        .quit = [this] { calls_.push_back("quit"); },
                        .on_changed = [this] { calls_.push_back("changed"); }});
  }

  // Members are destroyed in reverse order, so the directory object outlasts the database whose
  // file lies in it.
  test::TempDir dir_{"pemble-panel"};
  std::shared_ptr<Database> database_;
  std::shared_ptr<Repository> repository_;
  // Declared before monitor_, which holds a reference to it and is therefore destroyed first.
  std::vector<std::string> calls_;
  std::vector<std::string> opened_;
  std::shared_ptr<ScriptedMonitor> monitor_;
};

TEST_F(PanelBridgeTest, SnapshotIsTheMonitorsWithTheBridgesThreeKeys) {
  add_target("Served", true);
  add_target("Muted", false);
  // Created with replies on and then ended, so it is the ending alone that keeps it out of the
  // count.
  const Target ended = add_target("Finished", true);
  repository_->end_target(ended.id);
  add_target("Also served", true);

  monitor_->state.status = MonitorStatus::waiting;
  monitor_->state.message = "no_matching_unread";
  monitor_->state.selected_target_count = 9;  // stale count of the monitor's last cycle

  const Json snapshot = bridge().snapshot();
  std::vector<std::string> keys;
  for (const auto& [key, value] : snapshot.items()) keys.push_back(key);
  // Compares the order of the keys as well as their names, so a key that is added, dropped or
  // moved fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "enabled", "testMode", "status", "message", "currentTarget", "aiTimeoutAlert",
                      "selectedTargetCount", "lastFailure", "paused", "pausedUntil", "pendingDraftCount", "version",
                      "update"}));
  // Of the four targets only "Served" and "Also served" count: one has replies off and one is
  // ended. The monitor's 9 must be replaced by this number.
  EXPECT_EQ(snapshot["selectedTargetCount"], 2);
  EXPECT_EQ(snapshot["version"], "1.0.2");
  EXPECT_EQ(snapshot["status"], "waiting");
  EXPECT_EQ(snapshot["message"], "no_matching_unread");
  // Without an update state the panel shows a finished check with no update.
  EXPECT_EQ(snapshot["update"], Json({{"checked", true}, {"updateAvailable", false}}));

  const Json update = {{"checked", true},
                       {"updateAvailable", true},
                       {"latestVersion", "2.0.0"},
                       {"downloads", {{"windows", "https://x.test/w.exe"}}}};
  // The update result must pass through unchanged, links included.
  EXPECT_EQ(bridge(std::make_shared<FixedUpdate>(update)).snapshot()["update"], update);
}

TEST_F(PanelBridgeTest, CountIsTakenAfreshOnEverySnapshot) {
  // One bridge is kept through the whole test, so a count remembered from an earlier snapshot
  // would show up as 0, 0, 0 instead of 0, 1, 0.
  PanelBridge panel = bridge();
  EXPECT_EQ(panel.snapshot()["selectedTargetCount"], 0);
  const Target target = add_target("Later", true);
  EXPECT_EQ(panel.snapshot()["selectedTargetCount"], 1);
  TargetValues off;
  off.reply_enabled = false;
  repository_->update_target(target.id, off);
  EXPECT_EQ(panel.snapshot()["selectedTargetCount"], 0);
}

// open_update must apply the same filter as the banner: a platform that is not offered gives false
// and opens nothing. Names are matched exactly, so "Windows" is refused.
TEST_F(PanelBridgeTest, OpenUpdateOpensOnlyOfferedLinks) {
  const Json windows_only = {{"checked", true},
                             {"updateAvailable", true},
                             {"latestVersion", "1.1.0"},
                             {"downloads", {{"windows", "https://x.test/w.exe"}}}};
  const Json both = {
      {"checked", true},
      {"updateAvailable", true},
      {"latestVersion", "1.1.0"},
      {"downloads", {{"windows", "https://x.test/w.exe"}, {"macos", "https://x.test/m.dmg"}}}};
  struct Case {
    const char* name;
    Json update;  // null: the bridge has no update state
    std::string platform;
    bool expected;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"offered windows link", windows_only, "windows", true, {"https://x.test/w.exe"}},
      {"macos not offered", windows_only, "macos", false, {}},
      {"macos offered", both, "macos", true, {"https://x.test/m.dmg"}},
      {"unknown platform", both, "linux", false, {}},
      {"platform names are exact", both, "Windows", false, {}},
      {"no update state", nullptr, "windows", false, {}},
      {"update not available",
       {{"checked", true},
        {"updateAvailable", false},
        {"downloads", {{"windows", "https://x.test/w"}}}},
       "windows",
       false,
       {}},
      {"invalid link",
       {{"checked", true},
        {"updateAvailable", true},
        {"downloads", {{"windows", "ftp://x.test/w"}}}},
       "windows",
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list belongs to the fixture and would otherwise still hold the links of earlier cases.
    opened_.clear();
    PanelBridge panel =
        bridge(c.update.is_null() ? nullptr : std::make_shared<FixedUpdate>(c.update));
    // The answer and the opened links are checked together, so a false that opened something, or a
    // true that opened nothing, fails as well.
    EXPECT_EQ(panel.open_update(c.platform), c.expected);
    EXPECT_EQ(opened_, c.opened);
  }
}

TEST_F(PanelBridgeTest, OpenerResultDoesNotMatter) {
  const Json update = {{"checked", true},
                       {"updateAvailable", true},
                       {"downloads", {{"windows", "https://x.test/w.exe"}}}};
  // Built by hand because the fixture's opener returns nothing, and this test needs one that
  // reports failure. The true below therefore means that the link was offered, not that a browser
  // opened it.
  PanelBridge panel(repository_, monitor_,
                    {.update_state = std::make_shared<FixedUpdate>(update),
                     .opener = [](const std::string&) { return false; }});
  EXPECT_TRUE(panel.open_update("windows"));
}

// The change is announced after every request, including a refused start and a stop with nothing
// running, so the panel can show why nothing happened.
TEST_F(PanelBridgeTest, StartAndStopReportTheMonitorsAnswerAfterTellingTheChange) {
  PanelBridge panel = bridge();
  monitor_->start_answer = false;  // refused: no LINE window, no target or a blocked region
  EXPECT_FALSE(panel.start_monitor());
  monitor_->start_answer = true;
  EXPECT_TRUE(panel.start_monitor());
  EXPECT_TRUE(panel.stop_monitor());
  EXPECT_FALSE(panel.stop_monitor());
  // The monitor's entry comes before each "changed". The other way round, a listener that read the
  // snapshot at once would still see the old state.
  EXPECT_EQ(calls_, (std::vector<std::string>{"start(background)", "changed", "start(background)",
                                              "changed", "stop", "changed", "stop", "changed"}));
}

TEST_F(PanelBridgeTest, PauseLastsThirtyMinutesUntilResumed) {
  PanelBridge panel = bridge();
  // The bridge does not check by itself whether monitoring is on; it asks the monitor and passes
  // on the refusal. That is why the log below starts with two pauses.
  EXPECT_FALSE(panel.pause_monitor()) << "nothing to pause while off";
  // Set directly instead of through start_monitor, so that the log holds only pauses and resumes.
  monitor_->state.enabled = true;
  EXPECT_TRUE(panel.pause_monitor());
  EXPECT_EQ(panel.snapshot()["paused"], true);
  EXPECT_TRUE(panel.resume_monitor());
  EXPECT_FALSE(panel.resume_monitor());
  // 30 minutes times 60 is 1800 seconds. The second resume finds no pause and returns false, but
  // is still passed on and announced.
  EXPECT_EQ(calls_,
            (std::vector<std::string>{"pause_for 1800", "changed", "pause_for 1800", "changed",
                                      "resume", "changed", "resume", "changed"}));
}

// Covers where the management page opens with and without a login callback, how waiting replies
// change the page, and a bridge given no callbacks.
TEST_F(PanelBridgeTest, ManagementAndQuit) {
  PanelBridge panel = bridge();
  panel.open_management();
  EXPECT_EQ(opened_, std::vector<std::string>{"http://127.0.0.1:8891/"});
  panel.quit_app();
  // Quitting calls only its own callback: neither a stop nor a change is logged, so stopping the
  // monitor is up to whoever handles the quit.
  EXPECT_EQ(calls_, std::vector<std::string>{"quit"});

  // With a login, "Open management" opens what the login makes for the page, each time anew.
  std::vector<std::string> opened;
  // Counts the calls so that a reused address would be noticed: the second opening has to give
  // login-2. The callbacks hold references to these locals, which are declared before the bridge
  // and so outlive it.
  int logins = 0;
  PanelBridge with_login(
      repository_, monitor_,
      {.opener = [&](const std::string& url) { opened.push_back(url); },
       .management_address = [&](std::string_view page) {
         // The brackets make the page argument visible in the result even when it is empty, as in
         // "/data/login-1[]".
         return "/data/login-" + std::to_string(++logins) + "[" + std::string(page) + "]";
       }});
  with_login.open_management();
  EXPECT_EQ(opened, std::vector<std::string>{"/data/login-1[]"});

  // While replies wait for review, it opens the review page; the count is the snapshot's too.
  const Target waiting = add_target("Waiting", true);
  // One stored draft is enough to change the page from empty to "#/review" and to raise the count
  // in the snapshot to 1.
  repository_->store_draft(waiting.id, "send money", "where to?", std::nullopt);
  with_login.open_management();
  EXPECT_EQ(opened.back(), "/data/login-2[#/review]");
  EXPECT_EQ(with_login.snapshot()["pendingDraftCount"], 1);
  bridge().open_management();
  EXPECT_EQ(opened_.back(), "http://127.0.0.1:8891/#/review");

  // Without callbacks nothing happens and nothing fails.
  PanelBridge bare(repository_, monitor_);
  bare.open_management();
  bare.quit_app();
  // Starting must also work with no change callback set, and still return the monitor's answer.
  EXPECT_TRUE(bare.start_monitor());
}

}  // namespace
}  // namespace pemble
