// The Windows panel over a recording bridge, under Wine: its controls read back through their window
// text and place, pressed with BM_CLICK as a user's click arrives.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_panel_actions.h"
#include "panel/panel_core.h"
#include "panel/panel_win32.h"

namespace pemble {
namespace {

using test::BOTH_LINKS;
using test::FakePanelActions;

// Measures first and converts second: the null buffer makes WideCharToMultiByte return the byte
// count only. The length is passed explicitly, so no terminator is counted and the result is
// exactly the text: "開始" is two wide characters and six bytes. Empty input yields a size of 0 and
// an empty string.
std::string utf8(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

// One child control as it was when read. The fields are copies, so a test can keep a row's
// rectangle and compare it with the layout after a later refresh; hwnd alone refers to the live
// control.
struct Shown {
  HWND hwnd = nullptr;
  std::string kind;
  std::string text;
  // The control's own WS_VISIBLE style, which is set even while the panel window is hidden.
  // IsWindowVisible would also ask the parent, and tests that never call show() would find
  // nothing.
  bool visible = false;
  RECT rect{};  // in the window's client coordinates
};

class WindowsPanelTest : public ::testing::Test {
 protected:
  // A fresh bridge for each test, so counters and state never carry over.
  void SetUp() override { bridge_ = std::make_shared<FakePanelActions>(); }

  // The panel shares bridge_ with the test, so a change to bridge_->state can reach the controls
  // at the next refresh().
  std::unique_ptr<WindowsPanel> make_panel(const std::string& locale) {
    return std::make_unique<WindowsPanel>(
        bridge_, locale, std::filesystem::path(PEMBLE_TEST_SOURCE_DIR) / "web" / "images" / "logo.png");
  }

  // Looks up the top-level window by class and title, shown or hidden, and gives null when there
  // is none. It can't tell two panels apart, so a test keeps one alive at a time.
  static HWND window() { return FindWindowW(L"PemblePanelWindow", L"Pemble"); }

  static std::vector<Shown> controls() {
    std::vector<Shown> found;
    // The callback captures nothing, as a Win32 callback must, so the vector travels through the
    // LPARAM. The panel has to exist: with a null parent EnumChildWindows walks the desktop's
    // top-level windows instead.
    EnumChildWindows(
        window(),
        [](HWND child, LPARAM list) {
          Shown control;
          control.hwnd = child;
          wchar_t name[64] = {};
          GetClassNameW(child, name, 64);
          control.kind = utf8(name);
          // One extra character leaves room for the terminator GetWindowTextW writes; the resize
          // then cuts to the count it returns. "Stop" needs a buffer of 5 and ends up with 4.
          std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(child)) + 1, L'\0');
          text.resize(static_cast<std::size_t>(GetWindowTextW(child, text.data(), static_cast<int>(text.size()))));
          control.text = utf8(text);
          control.visible = (GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) != 0;
          GetWindowRect(child, &control.rect);
          // Treats the RECT as its two corner points and maps them from the screen (the null
          // source) to the parent's client area.
          MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&control.rect), 2);
          reinterpret_cast<std::vector<Shown>*>(list)->push_back(control);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }

  // The shown control with this text (among the kind's), if any.
  static std::optional<Shown> shown(const std::string& text, const std::string& kind = "") {
    // The first match in enumeration order wins, and an empty kind accepts every window class. The
    // caller gets a copy.
    for (const Shown& control : controls()) {
      if (control.visible && control.text == text && (kind.empty() || control.kind == kind)) return control;
    }
    return std::nullopt;
  }
  static std::vector<Shown> buttons() {
    std::vector<Shown> found;
    for (const Shown& control : controls()) {
      // A group box also has the window class "Button". BS_GROUPBOX is 7, several bits rather than
      // one flag, so the masked value is compared whole: a default push button has style 1, and 1
      // & 7 is not zero although it is no group box.
      if (control.visible && control.kind == "Button" && (GetWindowLongW(control.hwnd, GWL_STYLE) & BS_GROUPBOX) != BS_GROUPBOX) {
        found.push_back(control);
      }
    }
    return found;
  }
  static void click(const std::string& text) {
    const auto button = shown(text, "Button");
    // A fatal assertion leaves only this helper; the calling test carries on with its next line.
    ASSERT_TRUE(button) << "no button " << text;
    // SendMessageW returns after the button has handled the click, so callers can check the effect
    // on the next line without running a message loop.
    SendMessageW(button->hwnd, BM_CLICK, 0, 0);
  }
  // A dump for failure messages. Hidden controls are listed too, which tells a control that is
  // missing from one that is in the wrong state.
  static std::string texts() {
    std::string all;
    for (const Shown& control : controls()) {
      all += control.kind + (control.visible ? " shown " : " hidden ") + control.text + "\n";
    }
    return all;
  }

  std::shared_ptr<FakePanelActions> bridge_;
};

TEST_F(WindowsPanelTest, ShowsTheSnapshotInThePanelsLanguage) {
  struct Case {
    const char* locale;
    const char* selected;
    const char* start;
    const char* stop;
    const char* management;
    const char* quit;
    const char* processing;
  };
  // The "ja" row expects English texts: a locale without its own strings falls back to "en", as
  // the language() check below also demands.
  const Case cases[] = {
      {"en", "Selected targets", "Start", "Stop", "Open management", "Quit App", "Processing: Alice"},
      {"ja", "Selected targets", "Start", "Stop", "Open management", "Quit App", "Processing: Alice"},
      {"zh-TW", "已勾選對象", "開始", "停止", "開啟管理介面", "結束 App", "正在處理：Alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // The bridge outlives each round, and the previous one left it processing with a target, so
    // all four values are set back before the next panel is built.
    bridge_->state["enabled"] = false;
    bridge_->state["status"] = "stopped";
    bridge_->state["currentTarget"] = nullptr;
    bridge_->state["selectedTargetCount"] = 0;
    auto panel = make_panel(c.locale);
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(panel->language(), std::string(c.locale) == "zh-TW" ? "zh-TW" : "en");
    for (const char* text : {"Pemble", "Anti-scam companion", "v1.0.2", c.selected, "0"}) {
      EXPECT_TRUE(shown(text, "Static")) << text << "\n" << texts();
    }
    for (const char* text : {c.start, c.management, c.quit}) EXPECT_TRUE(shown(text, "Button")) << text;

    bridge_->state["enabled"] = true;
    bridge_->state["status"] = "processing";
    bridge_->state["currentTarget"] = "Alice";
    bridge_->state["selectedTargetCount"] = 3;
    panel->refresh();
    EXPECT_TRUE(shown("3", "Static")) << texts();
    EXPECT_TRUE(shown(c.processing, "Static")) << texts();
    EXPECT_TRUE(shown(c.stop, "Button"));
    // Start and Stop are never shown together; the refresh swaps one for the other.
    EXPECT_FALSE(shown(c.start, "Button"));
  }
}

TEST_F(WindowsPanelTest, RowsFollowTheSnapshotInTheirPlacesAndTheBannerIsBuiltOnce) {
  auto panel = make_panel("en");
  const std::string alert = "AI is not responding. Switch AI models or try again later.";
  // Nothing but the fixed rows and buttons at first, in the 420 × 500 client area.
  EXPECT_FALSE(shown(alert));
  EXPECT_FALSE(shown("Pause for 30 minutes"));
  // The three are Start, Open management and Quit App.
  EXPECT_EQ(buttons().size(), 3u) << texts();
  RECT client{};
  GetClientRect(window(), &client);
  EXPECT_EQ(client.right, 420);
  EXPECT_EQ(client.bottom, 500);

  // The alert directly above the toggle, 10 pixels from it; the pause button while monitoring.
  bridge_->state["aiTimeoutAlert"] = true;
  bridge_->state["enabled"] = true;
  // Only a macOS link is given, so the banner must leave out its Windows button.
  bridge_->state["update"] = {{"checked", true},
                              {"updateAvailable", true},
                              {"latestVersion", "1.3.0"},
                              {"downloads", {{"macos", "https://downloads.example.test/Pemble-1.3.0.dmg"}}}};
  panel->refresh();
  const auto alert_row = shown(alert, "Static");
  const auto stop = shown("Stop", "Button");
  ASSERT_TRUE(alert_row && stop) << texts();
  // These checks count 4 pixels outside a plain button's top and bottom edges, on top of the gap
  // between rows. An alert ending at 240 puts Stop at 254.
  EXPECT_EQ(alert_row->rect.bottom + 10 + 4, stop->rect.top);
  EXPECT_EQ(alert_row->rect.left, 24);
  EXPECT_EQ(alert_row->rect.right, 420 - 24);
  EXPECT_TRUE(shown("Pause for 30 minutes", "Button"));

  // The banner, between the management button and quit, with one button for the one valid link.
  const auto frame = shown("Version 1.3.0 is ready to download", "Button");
  const auto management = shown("Open management", "Button");
  const auto quit = shown("Quit App", "Button");
  const auto mac = shown("Mac OS", "Button");
  ASSERT_TRUE(frame && management && quit && mac) << texts();
  EXPECT_FALSE(shown("Windows", "Button"));
  EXPECT_EQ(frame->rect.top, management->rect.bottom + 4 + 18);
  EXPECT_EQ(quit->rect.top, frame->rect.bottom + 4);
  EXPECT_GT(mac->rect.top, frame->rect.top);
  EXPECT_LT(mac->rect.bottom, frame->rect.bottom);
  // The window grows to hold it all, the quit button with its 24-pixel margin.
  GetClientRect(window(), &client);
  EXPECT_GE(client.bottom, quit->rect.bottom + 4 + 24);
  click("Mac OS");
  EXPECT_EQ(bridge_->updates_opened, std::vector<std::string>{"macos"});

  // Later passes hide the alert, leave the banner as it was built and take the pause button away.
  bridge_->state["aiTimeoutAlert"] = false;
  bridge_->state["enabled"] = false;
  // Both a second link and a newer version are offered, so a rebuilt banner would differ in its
  // title and its buttons. The checks below expect neither change.
  bridge_->state["update"] = BOTH_LINKS;
  bridge_->state["update"]["latestVersion"] = "1.4.0";
  panel->refresh();
  EXPECT_FALSE(shown(alert));
  EXPECT_FALSE(shown("Pause for 30 minutes"));
  EXPECT_TRUE(shown("Version 1.3.0 is ready to download", "Button"));
  EXPECT_FALSE(shown("Windows", "Button"));
  // With the alert hidden the toggle moves up into its place: an alert that started at 200 now has
  // Start at 204.
  EXPECT_EQ(shown("Start", "Button")->rect.top, alert_row->rect.top + 4);
}

TEST_F(WindowsPanelTest, ButtonsActThroughTheBridgeAndAFailureTakesTheStatusLine) {
  auto panel = make_panel("en");
  // The refusal is a code, which the panel turns into a sentence for the status line. The attempt
  // is still counted in starts.
  bridge_->start_refusal = "line_window_required";
  click("Start");
  EXPECT_EQ(bridge_->starts, 1);
  EXPECT_TRUE(shown("Open the LINE main window first", "Static")) << texts();
  EXPECT_TRUE(shown("Start", "Button"));

  bridge_->start_refusal.reset();
  bridge_->state["message"] = "";
  click("Start");
  EXPECT_TRUE(shown("Stop", "Button"));
  click("Stop");
  EXPECT_EQ(bridge_->stops, 1);
  click("Open management");
  EXPECT_EQ(bridge_->managements, 1);

  bridge_->management_fails = true;
  click("Open management");
  EXPECT_TRUE(shown("Error: no browser", "Static")) << texts();
  // The failure text is not part of the snapshot, so the next refresh replaces it with the
  // ordinary status.
  panel->refresh();
  EXPECT_TRUE(shown("Stopped", "Static"));
}

TEST_F(WindowsPanelTest, CloseButtonHidesAndQuitRunsOnce) {
  auto panel = make_panel("en");
  panel->show();
  EXPECT_TRUE(IsWindowVisible(window()));
  // The close message is handled before SendMessageW returns. The window is hidden and not
  // destroyed, which is why show() can bring it back.
  SendMessageW(window(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(window()));
  EXPECT_EQ(bridge_->quits, 0);
  panel->show();
  EXPECT_TRUE(IsWindowVisible(window()));

  click("Quit App");
  // A second quit after the click must change nothing; the counters below stay at 1. Quitting also
  // stops monitoring once.
  panel->quit();
  EXPECT_TRUE(panel->quitting());
  EXPECT_EQ(bridge_->quits, 1);
  EXPECT_EQ(bridge_->stops, 1);
  EXPECT_FALSE(IsWindowVisible(window()));
  // Quitting ends the loop: run returns at once, and refreshing stops.
  panel->run();
  // Counts the snapshots asked for so far, so that one more request from refresh() would show.
  const int asked = bridge_->snapshots;
  panel->refresh();
  EXPECT_EQ(bridge_->snapshots, asked);
}

TEST_F(WindowsPanelTest, AScheduledQuitEndsTheRunningLoop) {
  auto panel = make_panel("en");
  // Scheduled before the loop starts, so the request has to wait until run() picks it up. If it
  // were lost, run() would not return.
  panel->schedule_quit();
  panel->run();
  EXPECT_EQ(bridge_->quits, 1);
  EXPECT_EQ(window(), nullptr) << "the window is destroyed when the loop ends";
}

TEST_F(WindowsPanelTest, MissingLogoFailsTheBuild) {
  // The logo is read during construction, so a bad path surfaces there and no half-built panel is
  // handed out.
  EXPECT_THROW(WindowsPanel(bridge_, "en", "Z:/nonexistent/logo.png"), std::runtime_error);
}

}  // namespace
}  // namespace pemble
