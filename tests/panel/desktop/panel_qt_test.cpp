/*
 * Runs a WindowsPanel on an X display against a fake bridge and checks its texts, row spacing,
 * button wiring and life cycle. A typical test writes into the fake's state, builds a panel or
 * calls refresh, then finds widgets by object name and compares what they show with what the fake
 * counted. The fixture and the panel share one fake, so a state change becomes visible at the
 * panel's next pass. One QApplication serves the whole run, and geometry is read only once the
 * window is exposed and its layout has settled.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_panel_actions.h"
#include "panel/panel_core.h"
#include "panel/panel_qt.h"
#include "support/json.h"

namespace pemble {
namespace {

using test::BOTH_LINKS;
using FakeBridge = test::FakePanelActions;

// QApplication keeps a reference to argc and uses argv for as long as it lives, so these have
// static storage instead of being locals in SetUp. The name is a writable array because argv takes
// char*, and the list ends in a null pointer like the one main receives.
int g_argc = 1;
char g_name[] = "pemble_panel_desktop_tests";
char* g_argv[] = {g_name, nullptr};

// Fixture with the shared lookup and geometry helpers. SetUp gives each test a new fake, so
// counters start afresh; a test that loops over locales keeps its fake between iterations unless
// it replaces bridge_ itself.
class WindowsPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none. The skip returns from SetUp and the test body does not run,
    // so nothing touches the bridge_ that is still null at this point.
    if (display == nullptr || *display == '\0') {
      GTEST_SKIP() << "needs an X display: run through scripts/test-env.sh";
    }
    // The last argument 0 keeps a platform the caller has already chosen. Qt picks its platform
    // plugin while QApplication is constructed, so this has to come first.
    setenv("QT_QPA_PLATFORM", "xcb", 0);
    // One application object for the whole run; the panels find it and leave it alone.
    if (QApplication::instance() == nullptr) new QApplication(g_argc, g_argv);
    bridge_ = std::make_shared<FakeBridge>();
  }

  // Hands over whatever bridge_ points to at the time of the call. A test that wants a new fake
  // must assign bridge_ before calling this, or the panel goes on talking to the old one.
  std::unique_ptr<WindowsPanel> make_panel(const std::string& locale) {
    return std::make_unique<WindowsPanel>(bridge_, locale, logo_path());
  }

  static std::filesystem::path logo_path() {
    return std::filesystem::path(PEMBLE_TEST_SOURCE_DIR) / "web" / "images" / "logo.png";
  }

  // Searches the window's whole widget tree. The result is null when the window is gone, when no
  // child has the name, or when the child is not a T, so a null can also mean a wrong template
  // argument.
  template <typename T = QWidget>
  static T* find(const WindowsPanel& panel, const char* name) {
    if (panel.window() == nullptr) return nullptr;
    return panel.window()->findChild<T*>(QString::fromUtf8(name));
  }

  // Both overloads give UTF-8, which is what lets the Chinese literals below compare equal.
  // Neither checks for null, so the widget must exist.
  static std::string text(const QLabel* label) { return label->text().toStdString(); }
  static std::string text(const QPushButton* button) { return button->text().toStdString(); }

  // Top edge of a widget in window coordinates.
  static int top(const WindowsPanel& panel, const QWidget* widget) {
    // mapTo adds up the offsets of the parents in between, so widgets nested in different
    // containers can be compared. The numbers mean something only after show_and_settle, because
    // the layout has not been applied before that.
    return widget->mapTo(panel.window(), QPoint(0, 0)).y();
  }
  // One past the last pixel row, so top of the next minus bottom of this is the gap. A widget at y
  // 40 with height 30 ends at 70, and a neighbour starting at 88 is 18 away.
  static int bottom(const WindowsPanel& panel, const QWidget* widget) {
    return top(panel, widget) + widget->height();
  }

  // A failed ASSERT here leaves only this helper, not the calling test, which then runs on with an
  // unexposed window. The last call handles layout events still queued after the window appears.
  static void show_and_settle(WindowsPanel& panel) {
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.window()));
    QApplication::processEvents();
  }

  // Saved where a person can look at it: <build>/test-output/panel/<name>.png
  static void screenshot(const WindowsPanel& panel, const std::string& name) {
    // A later run writes over the image of the same name, so names must differ between tests and
    // locales. The path is also recorded as a property in the test report.
    const auto dir = std::filesystem::path(PEMBLE_TEST_BINARY_DIR) / "test-output" / "panel";
    std::filesystem::create_directories(dir);
    const auto path = dir / (name + ".png");
    ASSERT_TRUE(panel.window()->grab().save(QString::fromStdString(path.string())));
    ::testing::Test::RecordProperty("screenshot_" + name, path.string());
  }

  std::shared_ptr<FakeBridge> bridge_;
};

// Both the bridge state and the panel's first pass matter here: the state is filled in before any
// panel exists, and the texts are checked before the window is ever shown.
TEST_F(WindowsPanelTest, ShowsTheSnapshotInEachLanguage) {
  struct Case {
    const char* locale;
    const char* language;
    const char* status;
    const char* label;
    const char* toggle;
    const char* alert;
    const char* heading;
    const char* windows;
    const char* macos;
    const char* quit;
    const char* failure_start;
    const char* failure_end;
  };
  // The ja entry repeats the English texts and expects language "en": a locale without its own
  // copy falls back to English.
  const Case cases[] = {
      {.locale = "zh-TW",
       .language = "zh-TW",
       .status = "正在處理：王小明",
       .label = "已勾選對象",
       .toggle = "開始",
       .alert = "AI 目前沒有回應，請切換 AI 模型或稍後再試。",
       .heading = "新版 1.3.0，立即下載",
       .windows = "Win 版",
       .macos = "Mac OS 版",
       .quit = "結束 App",
       .failure_start = "上次失敗 ",
       .failure_end = "：Kevin (send_failed)"},
      {.locale = "en",
       .language = "en",
       .status = "Processing: 王小明",
       .label = "Selected targets",
       .toggle = "Start",
       .alert = "AI is not responding. Switch AI models or try again later.",
       .heading = "Version 1.3.0 is ready to download",
       .windows = "Windows",
       .macos = "Mac OS",
       .quit = "Quit App",
       .failure_start = "Last failure at ",
       .failure_end = ": Kevin (send_failed)"},
      {.locale = "ja",
       .language = "en",
       .status = "Processing: 王小明",
       .label = "Selected targets",
       .toggle = "Start",
       .alert = "AI is not responding. Switch AI models or try again later.",
       .heading = "Version 1.3.0 is ready to download",
       .windows = "Windows",
       .macos = "Mac OS",
       .quit = "Quit App",
       .failure_start = "Last failure at ",
       .failure_end = ": Kevin (send_failed)"},
  };
  bridge_->state["lastFailure"] = {
      {"target", "Kevin"}, {"message", "send_failed"}, {"at", "2026-05-01T08:30:00+00:00"}};
  bridge_->state["selectedTargetCount"] = 3;
  bridge_->state["status"] = "processing";
  bridge_->state["currentTarget"] = "王小明";
  bridge_->state["aiTimeoutAlert"] = true;
  bridge_->state["update"] = BOTH_LINKS;

  // The panel of one iteration is destroyed before the next is built, while the state set above
  // stays the same for all locales.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    auto panel = make_panel(c.locale);
    EXPECT_EQ(panel->language(), c.language);
    // Whether there is a tray depends on the desktop running the test, so the panel is held to
    // Qt's own answer and not to a fixed value.
    EXPECT_EQ(panel->has_tray(), QSystemTrayIcon::isSystemTrayAvailable());
    QWidget* window = panel->window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible()) << "not on screen before run or show";
    EXPECT_EQ(window->windowTitle().toStdString(), "Pemble");
    EXPECT_EQ(window->minimumSize(), QSize(420, 500));
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(find<QLabel>(*panel, "version")->text().toStdString(), "v1.0.2");

    // The first pass ran while the window was built.
    EXPECT_EQ(text(find<QLabel>(*panel, "count")), "3");
    EXPECT_EQ(text(find<QLabel>(*panel, "status")), c.status);
    EXPECT_EQ(text(find<QLabel>(*panel, "aiTimeoutAlert")), c.alert);
    const std::string failure = text(find<QLabel>(*panel, "lastFailure"));
    // Only the start and end are compared, because the time between them is shown in the local
    // zone. 08:30 UTC reads differently on machines set to other zones.
    EXPECT_TRUE(failure.starts_with(c.failure_start)) << failure;
    EXPECT_TRUE(failure.ends_with(c.failure_end)) << failure;
    EXPECT_EQ(text(find<QPushButton>(*panel, "toggle")), c.toggle);
    EXPECT_EQ(text(find<QPushButton>(*panel, "quit")), c.quit);
    auto* banner = find<QGroupBox>(*panel, "updateBanner");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->title().toStdString(), c.heading);
    EXPECT_EQ(text(find<QPushButton>(*panel, "update-windows")), c.windows);
    EXPECT_EQ(text(find<QPushButton>(*panel, "update-macos")), c.macos);
    bool label_found = false;
    // The caption next to the count is looked up by its text among all labels, so the check does
    // not depend on an object name.
    for (const QLabel* label : window->findChildren<QLabel*>()) {
      label_found = label_found || label->text().toStdString() == c.label;
    }
    EXPECT_TRUE(label_found);

    show_and_settle(*panel);
    // Rows from top to bottom with their gaps: 18 below the status line, 10 below the alert, which
    // sits directly above the toggle (4 above it); 4 around each button; 18 above the banner, which
    // sits directly above quit.
    QWidget* status = find(*panel, "status");
    QWidget* last_failure = find(*panel, "lastFailure");
    // The alert is addressed under three names: aiTimeoutAlert holds the text, aiTimeoutAlertBox
    // is measured here, and aiTimeoutAlertRow is what other tests check for being hidden.
    QWidget* alert = find(*panel, "aiTimeoutAlertBox");
    QWidget* toggle = find(*panel, "toggle");
    QWidget* management = find(*panel, "management");
    QWidget* quit = find(*panel, "quit");
    EXPECT_TRUE(alert->isVisible());
    EXPECT_TRUE(banner->isVisible());
    // The last failure sits directly under the status line.
    EXPECT_TRUE(last_failure->isVisible());
    EXPECT_EQ(top(*panel, last_failure), bottom(*panel, status));
    EXPECT_EQ(top(*panel, alert) - bottom(*panel, last_failure), 18);
    EXPECT_EQ(top(*panel, toggle) - bottom(*panel, alert), 10 + 4);
    EXPECT_EQ(top(*panel, management) - bottom(*panel, toggle), 4 + 4);
    EXPECT_EQ(top(*panel, banner) - bottom(*panel, management), 4 + 18);
    EXPECT_EQ(top(*panel, quit) - bottom(*panel, banner), 4);
    // With every optional row showing, the last button must still end inside the window, or it
    // would be cut off at the bottom.
    EXPECT_LE(bottom(*panel, quit), window->height());
    // The two download buttons share the row equally.
    EXPECT_NEAR(find(*panel, "update-windows")->width(), find(*panel, "update-macos")->width(), 1);
    screenshot(*panel, std::string("panel-") + c.locale);
  }
}

TEST_F(WindowsPanelTest, PauseAndResumeWhileMonitoringInEachLanguage) {
  struct Case {
    const char* locale;
    const char* pause;
    const char* resume;
    const char* paused_status;
  };
  const Case cases[] = {
      {"zh-TW", "暫停 30 分鐘", "繼續", "已暫停，暫時不操作 LINE"},
      {"en", "Pause for 30 minutes", "Resume", "Paused: LINE is left alone for now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // The fake is shared by both locales and the first one leaves monitoring on, so the starting
    // state is written again before each panel is built.
    bridge_->state["enabled"] = false;
    bridge_->state["status"] = "stopped";
    bridge_->state["paused"] = false;
    auto panel = make_panel(c.locale);
    show_and_settle(*panel);
    QWidget* row = find(*panel, "pauseRow");
    EXPECT_FALSE(row->isVisible()) << "nothing to pause while monitoring is off";

    // There is no refresh call after this: switching monitoring on must bring up the pause row by
    // itself.
    panel->toggle_monitor();
    QApplication::processEvents();
    EXPECT_TRUE(row->isVisible());
    auto* pause = find<QPushButton>(*panel, "pause");
    EXPECT_EQ(text(pause), c.pause);
    // It sits between the toggle and the management button, 8 pixels from each.
    EXPECT_EQ(top(*panel, pause) - bottom(*panel, find(*panel, "toggle")), 4 + 4);
    EXPECT_EQ(top(*panel, find(*panel, "management")) - bottom(*panel, pause), 4 + 4);

    // The counter carries over from the first locale, so the click is checked as a difference and
    // not against 1.
    const int pauses = bridge_->pauses;
    pause->click();
    QApplication::processEvents();
    EXPECT_EQ(bridge_->pauses, pauses + 1);
    EXPECT_EQ(text(pause), c.resume);
    EXPECT_EQ(text(find<QLabel>(*panel, "status")), c.paused_status);
    // The same button now resumes, and its caption has to return to the pause text.
    pause->click();
    QApplication::processEvents();
    EXPECT_EQ(text(pause), c.pause);
  }
}

// With the fake's default state the optional rows must take no room. The alert and failure widgets
// exist but are hidden, so they can be asked for visibility; the banner does not exist at all, so
// its lookup gives null.
TEST_F(WindowsPanelTest, PlainWindowBeforeAnyAlertOrUpdate) {
  for (const char* locale : {"zh-TW", "en"}) {
    SCOPED_TRACE(locale);
    auto panel = make_panel(locale);
    show_and_settle(*panel);
    EXPECT_FALSE(find(*panel, "aiTimeoutAlertRow")->isVisible());
    EXPECT_FALSE(find(*panel, "lastFailure")->isVisible());
    // The expected 22 pixels are the 18 below the status line plus the toggle's own 4. A hidden
    // alert that kept its spacing would add to that.
    EXPECT_EQ(top(*panel, find(*panel, "toggle")) - bottom(*panel, find(*panel, "status")), 18 + 4)
        << "the hidden alert leaves no gap of its own";
    EXPECT_EQ(find(*panel, "updateBanner"), nullptr);
    EXPECT_EQ(text(find<QLabel>(*panel, "count")), "0");
    screenshot(*panel, std::string("panel-plain-") + locale);
  }
}

// Follows one window through several passes to separate rows that come and go with the state
// (alert, drafts) from the banner, which is built at the first offer and then stays as it is.
TEST_F(WindowsPanelTest, LaterPassesFollowAlertAndBuildTheBannerOnce) {
  auto panel = make_panel("en");
  show_and_settle(*panel);
  QWidget* alert = find(*panel, "aiTimeoutAlertRow");
  EXPECT_FALSE(alert->isVisible());
  EXPECT_EQ(find(*panel, "updateBanner"), nullptr) << "hidden until an update is offered";

  bridge_->state["aiTimeoutAlert"] = true;
  // Only macOS is offered, so the banner must get a single button. That makes a later rebuild with
  // both links easy to notice.
  bridge_->state["update"] = {{"checked", true},
                              {"updateAvailable", true},
                              {"latestVersion", "1.1.0"},
                              {"downloads", {{"macos", "https://downloads.example.test/m.dmg"}}}};
  panel->refresh();
  EXPECT_TRUE(alert->isVisible());
  // This pointer is kept to compare identity later: finding the same address shows that the banner
  // was not replaced.
  auto* banner = find<QGroupBox>(*panel, "updateBanner");
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->findChildren<QPushButton*>().size(), 1);
  EXPECT_EQ(text(find<QPushButton>(*panel, "update-macos")), "Mac OS");
  EXPECT_EQ(find(*panel, "update-windows"), nullptr);

  // Replies waiting for review show under the status line while there are any.
  QWidget* waiting = find(*panel, "draftsWaiting");
  EXPECT_FALSE(waiting->isVisible());
  bridge_->state["pendingDraftCount"] = 2;
  panel->refresh();
  EXPECT_TRUE(waiting->isVisible());
  EXPECT_EQ(text(find<QLabel>(*panel, "draftsWaiting")), "2 replies waiting for review");
  bridge_->state["pendingDraftCount"] = 0;
  panel->refresh();
  EXPECT_FALSE(waiting->isVisible());

  bridge_->state["aiTimeoutAlert"] = false;
  // The new offer has a Windows link and another version, yet the banner must keep its one button
  // and the 1.1.0 heading.
  bridge_->state["update"] = BOTH_LINKS;
  panel->refresh();
  EXPECT_FALSE(alert->isVisible()) << "hidden at the first pass after the alert turned off";
  EXPECT_EQ(find<QGroupBox>(*panel, "updateBanner"), banner) << "never rebuilt";
  EXPECT_EQ(banner->findChildren<QPushButton*>().size(), 1);
  EXPECT_EQ(banner->title().toStdString(), "Version 1.1.0 is ready to download");

  bridge_->state["update"] = {{"checked", true}, {"updateAvailable", false}};
  panel->refresh();
  EXPECT_EQ(find<QGroupBox>(*panel, "updateBanner"), banner) << "never removed";

  // The offer has been withdrawn by now, but the button still passes its platform on to the
  // bridge; deciding whether to open anything is left to the bridge.
  QTest::mouseClick(find<QPushButton>(*panel, "update-macos"), Qt::LeftButton);
  EXPECT_EQ(bridge_->updates_opened, std::vector<std::string>{"macos"});
  QTest::mouseClick(find<QPushButton>(*panel, "management"), Qt::LeftButton);
  EXPECT_EQ(bridge_->managements, 1);
}

TEST_F(WindowsPanelTest, ToggleShowsTheOutcomeAtOnce) {
  struct Case {
    const char* locale;
    const char* refusal;
    const char* refused_line;
    const char* start;
    const char* stop;
  };
  const Case cases[] = {
      {"en", "line_window_required", "Open the LINE main window first", "Start", "Stop"},
      {"en", "target_required", "Select at least one target first", "Start", "Stop"},
      {"zh-TW", "line_window_required", "請先開啟 LINE 主視窗", "開始", "停止"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.refusal);
    // A new fake for each case lets the counts below be exact numbers. It has to be in place
    // before make_panel takes it.
    bridge_ = std::make_shared<FakeBridge>();
    auto panel = make_panel(c.locale);
    auto* toggle = find<QPushButton>(*panel, "toggle");
    bridge_->start_refusal = c.refusal;
    QTest::mouseClick(toggle, Qt::LeftButton);
    // A refused start still counts as asked. The toggle keeps its start caption and the status
    // line gives the reason in the panel's language, without any refresh from the test.
    EXPECT_EQ(bridge_->starts, 1);
    EXPECT_EQ(text(toggle), c.start);
    EXPECT_EQ(text(find<QLabel>(*panel, "status")), c.refused_line);

    // With the refusal cleared, the next two toggles start and then stop, which gives two starts
    // and one stop in total.
    bridge_->start_refusal.reset();
    panel->toggle_monitor();
    EXPECT_EQ(bridge_->starts, 2);
    EXPECT_EQ(text(toggle), c.stop);
    panel->toggle_monitor();
    EXPECT_EQ(bridge_->stops, 1);
    EXPECT_EQ(text(toggle), c.start);
  }
}

TEST_F(WindowsPanelTest, FailedCallbackReplacesTheStatusLineUntilTheNextPass) {
  for (const auto& [locale, expected] : {std::pair{"en", "Error: database is locked"},
                                         std::pair{"zh-TW", "發生錯誤: database is locked"}}) {
    SCOPED_TRACE(locale);
    bridge_ = std::make_shared<FakeBridge>();
    auto panel = make_panel(locale);
    // The fake now fails when asked for a snapshot. The pass must survive that and put the message
    // on the status line, after an ASCII colon in both languages.
    bridge_->snapshot_failure = "database is locked";
    panel->refresh();
    EXPECT_EQ(text(find<QLabel>(*panel, "status")), expected);
    bridge_->snapshot_failure.reset();
    panel->refresh();
    // One good pass is enough to restore the normal line. The std::string makes this compare
    // characters; two const char* would compare addresses.
    EXPECT_EQ(text(find<QLabel>(*panel, "status")),
              locale == std::string("en") ? "Stopped" : "已停止");
  }

  // Uses the last fake from the loop, whose snapshot failure has been cleared, so the errors below
  // come from the callbacks alone.
  auto panel = make_panel("en");
  bridge_->management_fails = true;
  QTest::mouseClick(find<QPushButton>(*panel, "management"), Qt::LeftButton);
  EXPECT_EQ(text(find<QLabel>(*panel, "status")), "Error: no browser");
  // A failed start keeps its line: the toggle's own refresh pass does not run over it.
  bridge_->start_failure = "database is locked";
  QTest::mouseClick(find<QPushButton>(*panel, "toggle"), Qt::LeftButton);
  EXPECT_EQ(text(find<QLabel>(*panel, "status")), "Error: database is locked");
  // Monitoring did not start, so the caption must not have switched to Stop although the button
  // was clicked.
  EXPECT_EQ(text(find<QPushButton>(*panel, "toggle")), "Start");
}

TEST_F(WindowsPanelTest, CloseButtonHidesAndShowBringsTheWindowBack) {
  auto panel = make_panel("en");
  show_and_settle(*panel);
  // Closing only hides: the window object survives, no quit begins and the monitor is not stopped.
  panel->window()->close();
  QApplication::processEvents();
  EXPECT_FALSE(panel->window()->isVisible());
  EXPECT_FALSE(panel->quitting());
  EXPECT_EQ(bridge_->stops, 0) << "monitoring goes on while hidden";
  EXPECT_EQ(bridge_->quits, 0);

  // Minimized is a different state from hidden, and show has to undo it as well, or the window
  // would stay in the task bar.
  panel->window()->showMinimized();
  QApplication::processEvents();
  panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->window()));
  EXPECT_TRUE(panel->window()->isVisible());
  EXPECT_FALSE(panel->window()->isMinimized());
  panel->hide();
  EXPECT_FALSE(panel->window()->isVisible());
}

TEST_F(WindowsPanelTest, QuitRunsOnceAndStopsRefreshing) {
  auto panel = make_panel("en");
  show_and_settle(*panel);
  QTest::mouseClick(find<QPushButton>(*panel, "quit"), Qt::LeftButton);
  panel->quit();  // a signal arriving after the quit button
  EXPECT_TRUE(panel->quitting());
  EXPECT_EQ(bridge_->stops, 1);
  EXPECT_EQ(bridge_->quits, 1);

  // Taken after the quit, so any increase would mean that a late refresh or toggle still reached
  // the bridge.
  const int passes = bridge_->snapshots;
  panel->refresh();
  panel->toggle_monitor();
  EXPECT_EQ(bridge_->snapshots, passes);
  // processEvents leaves deferred deletions alone and no event loop is running here, so they are
  // delivered by hand. Until then the window would still exist.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(panel->window(), nullptr) << "the window is destroyed";
  panel->run();  // returns at once once quit
}

TEST_F(WindowsPanelTest, RunRefreshesEverySecondUntilAScheduledQuit) {
  auto panel = make_panel("en");
  // Building the panel already runs a pass, so only passes after this point are counted.
  const int before = bridge_->snapshots;
  // Quit arrives from another thread, as a signal's does.
  std::thread signaller([&panel] {
    // 3.5 s ends halfway between two one-second ticks, so a small delay does not change the number
    // of passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    panel->schedule_quit();
  });
  panel->run();
  // run has returned only because of the scheduled quit. The join must come before the panel goes
  // out of scope, since the thread holds a reference to it and a joinable std::thread ends the
  // program when destroyed.
  signaller.join();
  EXPECT_EQ(bridge_->quits, 1);
  EXPECT_EQ(bridge_->stops, 1);
  // About three passes in 3.5 s; a doubled timer would give about seven.
  EXPECT_GE(bridge_->snapshots - before, 2);
  // The bounds leave room for a slow machine and for an extra pass at either end, yet 5 stays
  // below the seven of a doubled timer.
  EXPECT_LE(bridge_->snapshots - before, 5);
  EXPECT_EQ(panel->window(), nullptr);
}

TEST_F(WindowsPanelTest, ScheduledShowRaisesTheHiddenWindow) {
  auto panel = make_panel("en");
  panel->schedule_show();
  EXPECT_FALSE(panel->window()->isVisible()) << "not before the GUI thread's next pass";
  // Runs the event loop until the window is visible and gives up after 5 seconds; without a
  // running loop the scheduled call would never be carried out.
  EXPECT_TRUE(QTest::qWaitFor([&panel] { return panel->window()->isVisible(); }, 5000));
}

TEST_F(WindowsPanelTest, MissingLogoFailsTheBuild) {
  // Built directly because make_panel passes a logo path of its own. The constructor must throw,
  // so no half-built panel is left behind.
  EXPECT_THROW(WindowsPanel(bridge_, "en", "/nonexistent/logo.png"), std::runtime_error);
}

}  // namespace
}  // namespace pemble
