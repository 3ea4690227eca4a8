// LineWindowsAdapter over recording fakes of the window provider, activator, closer, input,
// clipboard, sleeper, screen capture and chat-list reading.

#include "line/line_windows_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "common/temp_dir.h"
#include "fakes/fake_line_facilities.h"
#include "platform/user_activity.h"
#include "vision/images.h"

namespace pemble {
namespace {

using test::FakeDesktop;
using test::Journal;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Chat-list reading that records what the adapter hands it.
struct FakeReading {
  int engines_made = 0;
  // Counts across engines: when a second engine repeats a failed run, `run` is called with 2.
  int runs = 0;
  // Behaviour of run n (counting from 1); by default one line.
  std::function<std::vector<ChatListReader::Line>(int run)> run;
  std::vector<UnreadContact> contacts{{2, "Amy"}};
  int seen_height = -1;
  // The image path and row of each badge test, which shows what file the adapter bound into the
  // test it passes on.
  std::vector<std::pair<std::filesystem::path, int>> badge_tests;
  // What a row reads just before its click, per read (absent: rows are not read again).
  std::function<std::string(int read)> row_name;
  int row_reads = 0;
  // What the header of the main window shows (absent: the reader cannot read headers).
  std::optional<std::vector<std::string>> header_texts = std::vector<std::string>{"Amy"};
  std::vector<UnreadContact> all_rows{{5, "Zed"}, {2, "Amy"}};

  // Whether rows and headers can be read is fixed when this is called, which happens as the
  // adapter is built. To switch either on or off later, a test must reset `adapter_`; the values
  // they return are looked up at each read.
  ChatListReader reader() {
    ChatListReader reader;
    reader.create_engine = [this]() -> ChatListReader::Engine {
      ++engines_made;
      return [this](const std::filesystem::path&) {
        ++runs;
        if (run) return run(runs);
        return std::vector<ChatListReader::Line>{{{{0, 80}, {50, 80}, {50, 100}, {0, 100}}, "Amy"}};
      };
    };
    reader.contacts_from_ocr = [this](const std::vector<ChatListReader::Line>&, int height,
                                      const ChatListReader::HasBadge& has_badge) {
      seen_height = height;
      // Calls the test the adapter supplied, so that its path and row end up in `badge_tests`. The
      // answer itself is not needed.
      has_badge(1);
      return contacts;
    };
    reader.has_green_badge = [this](const std::filesystem::path& path, int row) {
      badge_tests.emplace_back(path, row);
      return true;
    };
    if (row_name) {
      reader.read_row_name = [this](const std::filesystem::path&) { return row_name(++row_reads); };
    }
    if (header_texts) {
      reader.read_header_texts = [this](const std::filesystem::path&) {
        // The callback stays installed if `header_texts` is emptied later; it then reports a
        // header without text.
        return header_texts.value_or(std::vector<std::string>{});
      };
    }
    reader.read_all_rows = [this](const std::filesystem::path&) { return all_rows; };
    return reader;
  }
};

class LineWindowsAdapterTest : public ::testing::Test {
 protected:
  // Each test starts with this main window, so most expected coordinates are offsets from 100,50
  // in a window of 800x900.
  LineWindowsAdapterTest() { desktop.add(1, "LINE", 100, 50, 800, 900); }

  LineWindowsAdapter& adapter(bool retain = false) {
    if (!adapter_) {
      LineWindowsAdapterOptions options;
      options.retain_chat_capture = retain;
      options.window_provider = [this] { return desktop.list(); };
      options.activator = [this](const WindowRecord& w) { return desktop.activate(w); };
      options.closer = [this](const WindowRecord& w) { return desktop.close(w); };
      options.mouse = desktop.input;
      options.clipboard = desktop.clipboard;
      options.sleeper = [this](double s) {
        desktop.sleep(s);
        if (after_sleep) after_sleep(s);
      };
      options.user_activity = activity;
      options.screen_capture = [this](int l, int t, int w, int h, const std::filesystem::path& p) {
        desktop.capture(l, t, w, h, p);
      };
      options.chat_list_reader = reading.reader();
      options.window_scale = [this](const WindowRecord&) { return window_scale; };
      adapter_ = std::make_unique<LineWindowsAdapter>(cache.path() / "cache", std::move(options));
    }
    return *adapter_;
  }

  // A double-click opens this window (as LINE opens a chat window).
  void double_click_opens(WindowRecord window) {
    desktop.input->on_action = [this, window](const std::string& action) {
      if (action == "double_click") desktop.windows.push_back(window);
    };
  }

  test::TempDir cache;
  FakeDesktop desktop;
  FakeReading reading;
  std::function<void(double seconds)> after_sleep;
  // What the system tells of every window's display scale.
  std::optional<double> window_scale = 1.0;
  std::shared_ptr<UserActivity> activity;  // handed to the adapter when set before its first use
  std::unique_ptr<LineWindowsAdapter> adapter_;
};

// The desktop's idle time for a UserActivity: sleeps pass its time, and every input event counts.
struct Desk {
  // The clock starts at one hour, which leaves room to go back. The last input lies five minutes
  // earlier, so idle() begins at 300 seconds.
  UserActivity::TimePoint now = UserActivity::TimePoint(std::chrono::hours(1));
  UserActivity::TimePoint last_input = now - std::chrono::minutes(5);
  // Negative seconds turn the clock back, which a test uses to place an input in the past. The
  // cast is needed because the clock counts whole ticks while the seconds are fractional.
  void pass(double seconds) {
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
  }
  void input() { last_input = now; }
  std::optional<double> idle() const {
    return std::chrono::duration<double>(now - last_input).count();
  }
};

TEST_F(LineWindowsAdapterTest, TheMainWindowIsTheLargestWindowTitledExactlyLineOfAtLeast250By400) {
  struct Case {
    const char* name;
    std::vector<WindowRecord> windows;
    int main;  // index of the main window in `windows`; -1: none
  };
  // The limits are inclusive: 250x400 passes, while 249 wide or 399 high does not. In the tie both
  // areas are 240000, and the earlier window wins.
  const Case cases[] = {
      {"largest of two", {{1, "LINE", 0, 0, 300, 500}, {2, "LINE", 10, 10, 800, 600}}, 1},
      {"too narrow", {{1, "LINE", 0, 0, 249, 800}}, -1},
      {"too low", {{1, "LINE", 0, 0, 800, 399}}, -1},
      {"smallest size allowed", {{1, "LINE", 0, 0, 250, 400}}, 0},
      {"equal areas: the first listed",
       {{1, "LINE", 0, 0, 400, 600}, {2, "LINE", 10, 10, 600, 400}},
       0},
      {"title not exactly LINE", {{1, "Line", 0, 0, 800, 600}, {2, " LINE", 0, 0, 800, 600}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.windows = c.windows;
    EXPECT_EQ(adapter().main_window_exists(), c.main >= 0);
    if (c.main < 0) continue;
    // The scan captures the main window's rectangle.
    desktop.journal.clear();
    // main_window_exists does not tell which window was chosen, so the choice is read from the
    // rectangle the scan captures.
    adapter().unread_contacts();
    const WindowRecord& main = c.windows[static_cast<std::size_t>(c.main)];
    EXPECT_THAT(
        desktop.journal,
        ::testing::Contains("capture " + std::to_string(main.x) + "," + std::to_string(main.y) +
                            " " + std::to_string(main.width) + "x" + std::to_string(main.height)));
  }
}

TEST_F(LineWindowsAdapterTest, ConstructionPreparesTheCacheDirectory) {
  for (const bool retain : {false, true}) {
    SCOPED_TRACE(retain ? "retaining" : "not retaining");
    const auto dir = cache.path() / (retain ? "kept" : "plain");
    std::filesystem::create_directories(dir);
    // Leftovers of an earlier run. The finished screenshot survives only when retaining, while the
    // unfinished one is removed in both cases.
    Image::filled(4, 4, {}).write_png(dir / "line-chat.png");
    Image::filled(4, 4, {}).write_png(dir / "line-chat.next.png");
    LineWindowsAdapterOptions options;
    options.retain_chat_capture = retain;
    LineWindowsAdapter built(dir, options);
    EXPECT_EQ(std::filesystem::exists(dir / "line-chat.png"), retain);
    EXPECT_FALSE(std::filesystem::exists(dir / "line-chat.next.png"));
  }
  // Missing parent directories are created too.
  LineWindowsAdapter nested(cache.path() / "a" / "b" / "c");
  EXPECT_TRUE(std::filesystem::is_directory(cache.path() / "a" / "b" / "c"));
}

TEST_F(LineWindowsAdapterTest, ScanScrollsToTheTopCapturesCutsAndReadsTheChatList) {
  const auto contacts = adapter().unread_contacts();
  EXPECT_EQ(contacts, (std::vector<UnreadContact>{{2, "Amy"}}));
  // Activation comes first because the keys go to whatever window is in front. The pointer then
  // moves to the window's middle, 500,500, and the capture waits until the list has been scrolled
  // to its top.
  EXPECT_THAT(desktop.journal,
              ElementsAre("activate LINE", "sleep 0.3", "sleep 1", "move 500,500 0.5", "sleep 0.5",
                          "hotkey ctrl+a", "sleep 0.5", "press home", "sleep 0.3",
                          "capture 100,50 800x900"));
  // The stored chat-list image is the main window without its left 62 and top 112 pixels, as RGB.
  const Image list = Image::read_png(adapter().contact_list_path());
  // 738 by 788 pixels remain. Row numbers are counted in this cut image, so changing the cut
  // shifts each row that is clicked later.
  EXPECT_EQ(list.width(), 800 - 62);
  EXPECT_EQ(list.height(), 900 - 112);
  EXPECT_EQ(list.depth(), 32);
  EXPECT_EQ(reading.seen_height, 900 - 112);
  // The badge test runs on the stored chat-list image, with the row number passed through
  // unchanged.
  EXPECT_EQ(
      reading.badge_tests,
      (std::vector<std::pair<std::filesystem::path, int>>{{adapter().contact_list_path(), 1}}));
  EXPECT_EQ(reading.engines_made, 1);

  // The engine is made once and kept.
  adapter().unread_contacts();
  EXPECT_EQ(reading.engines_made, 1);
  EXPECT_EQ(reading.runs, 2);
}

TEST_F(LineWindowsAdapterTest, AFailedScrollDoesNotStopTheScan) {
  desktop.input->on_action = [](const std::string& action) {
    // Only the keyboard step throws. The adapter goes on to the capture and reads the list as it
    // stands.
    if (action == "hotkey ctrl+a") throw PlatformError("input refused");
  };
  EXPECT_EQ(adapter().unread_contacts(), (std::vector<UnreadContact>{{2, "Amy"}}));
  EXPECT_THAT(desktop.journal, ::testing::Contains("capture 100,50 800x900"));
}

TEST_F(LineWindowsAdapterTest, ScanRefusesWithoutMainWindowOrWhenItIsTooSmall) {
  desktop.windows.clear();
  try {
    adapter().unread_contacts();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "LINE main window not found");
  }
  desktop.add(1, "LINE", 0, 0, 800, 900);
  // A side equal to the cut is refused as well: 62 - 62 and 112 - 112 leave nothing to read.
  const std::pair<int, int> sizes[] = {{60, 700}, {62, 700}, {600, 112}};
  for (const auto& [width, height] : sizes) {
    // Only the captured image shrinks; the window list still says 800x900. The size check
    // therefore applies to the image.
    desktop.captured_size = [&](int, int) { return std::pair{width, height}; };
    try {
      adapter().unread_contacts();
      ADD_FAILURE() << "no error for " << width << "x" << height;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()),
                "LINE main window is too small to scan: " + std::to_string(width) + "x" +
                    std::to_string(height));
    }
  }
  // The smallest image that passes leaves a single pixel, 63 - 62 by 113 - 112.
  desktop.captured_size = [](int, int) { return std::pair{63, 113}; };
  EXPECT_NO_THROW(adapter().unread_contacts());
}

TEST_F(LineWindowsAdapterTest, ACoordinateErrorOfRecognitionIsRetriedOnceWithANewEngine) {
  struct Case {
    const char* name;
    std::function<std::vector<ChatListReader::Line>(int)> run;
    int runs;
    int engines;
    const char* error;  // nullptr: the scan succeeds
  };
  // A retry needs both the exception type and the word "Coordinate" in its message. The last case
  // has the word but another type, the one before it the type without the word, and both stop
  // after one run.
  const Case cases[] = {
      {"recovered",
       [](int run) -> std::vector<ChatListReader::Line> {
         if (run == 1) throw std::invalid_argument("Coordinate out of range");
         return {};
       },
       2, 2, nullptr},
      {"second coordinate error is final",
       [](int) -> std::vector<ChatListReader::Line> {
         throw std::invalid_argument("bad Coordinate");
       },
       2, 2, "bad Coordinate"},
      {"other invalid value",
       [](int) -> std::vector<ChatListReader::Line> { throw std::invalid_argument("bad model"); },
       1, 1, "bad model"},
      {"other kind of error",
       [](int) -> std::vector<ChatListReader::Line> {
         throw std::runtime_error("Coordinate trouble");
       },
       1, 1, "Coordinate trouble"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reading = FakeReading{};
    reading.run = c.run;
    // The adapter keeps its engine, so a new adapter is needed for `engines_made` to start from
    // nothing in each case.
    adapter_.reset();
    if (c.error == nullptr) {
      EXPECT_NO_THROW(adapter().unread_contacts());
    } else {
      try {
        adapter().unread_contacts();
        ADD_FAILURE() << "no error";
      } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), c.error);
      }
    }
    EXPECT_EQ(reading.runs, c.runs);
    EXPECT_EQ(reading.engines_made, c.engines);
  }
}

TEST_F(LineWindowsAdapterTest, OpenChatDoubleClicksTheRowAndTakesTheNewChatWindow) {
  double_click_opens({7, "Amy", 950, 60, 400, 600});
  EXPECT_TRUE(adapter().open_chat({3, "Amy"}));
  // Row 3 is clicked at its middle: 50 + 112 + 2 * 72 + 36 = 342, and 150 pixels in from the
  // window's left edge at 100.
  EXPECT_THAT(desktop.journal, ElementsAre("activate LINE", "sleep 0.3", "move 250,342 0.3",
                                           "double_click", "sleep 1.5"));

  // The chat window is remembered by its handle, whatever its title becomes.
  desktop.windows.back().name = "Amy (typing)";
  desktop.journal.clear();
  EXPECT_EQ(adapter().capture_visible_chat("Amy"), adapter().chat_path().string());
  // The click at the window's middle, 950 + 200 and 60 + 300, comes before the keys so that they
  // reach the chat. End, the Down keys and the wheel then bring the newest messages into view
  // before the capture.
  EXPECT_THAT(desktop.journal,
              ElementsAre("activate Amy (typing)", "sleep 0.3", "click 1150,360", "press end",
                          "press down x5", "move 1150,360 0.2", "scroll -2000", "scroll -2000",
                          "sleep 0.5", "capture 950,60 400x600"));
  EXPECT_TRUE(std::filesystem::exists(adapter().chat_path()));
  // The capture goes to this second path first and replaces the earlier screenshot once it is
  // complete, so nothing is left here.
  EXPECT_FALSE(std::filesystem::exists(adapter().chat_next_path()));
}

// The main window's avatar column as LINE draws it at the scale: a square where each of its first
// `rows` rows has its disc.
std::function<void(Image&, int, int)> avatars(const WindowRecord& main, double scale, int rows) {
  return [main, scale, rows](Image& image, int left, int top) {
    if (left != main.x || top != main.y) return;  // only on the main window's screenshots
    for (int row = 0; row < rows; ++row) {
      const double y = 112 + 72 * row;
      image.fill({static_cast<int>(72 * scale), static_cast<int>((y + 12) * scale),
                  static_cast<int>(119 * scale), static_cast<int>((y + 59) * scale)},
                 {129, 212, 250});
    }
  };
}

TEST_F(LineWindowsAdapterTest, AtTheWindowsDisplayScaleTheListIsReadAt100PercentAndClicksScaled) {
  window_scale = 1.5;
  desktop.paint = avatars(desktop.windows[0], 1.5, 5);
  reading.contacts = {{3, "Amy"}};
  ASSERT_EQ(adapter().unread_contacts(), (std::vector<UnreadContact>{{3, "Amy"}}));
  // 800x900 on screen is 533x600 at 100 %; the list below 112 and right of 62 of it.
  EXPECT_EQ(reading.seen_height, 600 - 112);
  EXPECT_EQ(Image::read_png(adapter().contact_list_path()).width(), 533 - 62);

  double_click_opens({7, "Amy", 950, 60, 400, 600});
  desktop.journal.clear();
  EXPECT_TRUE(adapter().open_chat({3, "Amy"}));
  // Row 3's middle: (150, 112 + 144 + 36) logical pixels from the corner, times 1.5.
  EXPECT_THAT(desktop.journal, ElementsAre("activate LINE", "sleep 0.3", "move 325,488 0.3",
                                           "double_click", "sleep 1.5"));
  desktop.journal.clear();
  EXPECT_TRUE(adapter().send_message("Amy", "hi"));
  EXPECT_THAT(desktop.journal, testing::Contains("click 1150,525"));  // 90 * 1.5 above the bottom
}

TEST_F(LineWindowsAdapterTest, AScaleThatCannotBeToldOrIsInDisputeClicksNothing) {
  const struct {
    const char* what;
    std::optional<double> window;
    int avatar_rows;  // drawn at 100 %
    const char* error;
  } cases[] = {
      {"the window says 150 %, the image 100 %", 1.5, 6,
       "display_scale_mismatch: window 150%, image 100%"},
      {"nothing tells", std::nullopt, 0, "display_scale_unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    adapter_.reset();
    desktop.journal.clear();
    window_scale = c.window;
    desktop.paint = avatars(desktop.windows[0], 1.0, c.avatar_rows);
    try {
      adapter().unread_contacts();
      ADD_FAILURE() << "no error";
    } catch (const DisplayScaleError& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
    desktop.journal.clear();
    EXPECT_THROW(adapter().open_chat({2, "Amy"}), DisplayScaleError);
    EXPECT_THAT(desktop.journal, testing::Not(testing::Contains("double_click")));
    EXPECT_THAT(desktop.journal, testing::Not(testing::Contains(HasSubstr("move"))));
  }
  // Where the system tells none, the image's own scale is taken.
  adapter_.reset();
  window_scale.reset();
  desktop.paint = avatars(desktop.windows[0], 1.25, 6);
  reading.contacts = {{2, "Amy"}};
  adapter().unread_contacts();
  double_click_opens({7, "Amy", 950, 60, 400, 600});
  desktop.journal.clear();
  EXPECT_TRUE(adapter().open_chat({2, "Amy"}));
  EXPECT_THAT(desktop.journal, testing::Contains("move 288,325 0.3"));  // 187.5, 50 + 220 * 1.25
}

TEST_F(LineWindowsAdapterTest, OpenChatClosesAnotherContactsChatAndAnswersFalse) {
  // A window counts as new only if it was not listed before the double-click. Bob's window is
  // therefore neither taken as the chat nor closed.
  desktop.add(5, "Bob", 950, 60, 400, 600);  // open before, so not new
  double_click_opens({8, "Mom", 990, 100, 400, 600});
  EXPECT_FALSE(adapter().open_chat({2, "Amy"}));
  EXPECT_EQ(desktop.journal.back(), "close Mom");
  // Nothing is held as the chat: the reply cannot reach Mom's chat.
  desktop.journal.clear();
  // With no chat held, sending looks for a window titled exactly Amy, finds none and stops before
  // it touches the clipboard.
  EXPECT_FALSE(adapter().send_message("Amy", "hello"));
  EXPECT_TRUE(desktop.journal.empty());
  EXPECT_THROW(adapter().capture_visible_chat("Amy"), std::runtime_error);
}

TEST_F(LineWindowsAdapterTest, OpenChatFallsBackToATitleMatchThenToTheMainWindow) {
  // No new window: an earlier window whose title names the contact.
  desktop.add(5, "Amy", 950, 60, 400, 600);
  // The double-click opens nothing here, so the search falls back to titles, and these compare
  // without regard to case.
  EXPECT_TRUE(adapter().open_chat({2, "amy"}));
  desktop.journal.clear();
  adapter().capture_visible_chat("Amy");
  EXPECT_THAT(desktop.journal, ::testing::Contains("capture 950,60 400x600"));

  // Neither a new window nor a title: the chat shows inside the main window, whose header names
  // the contact on a screenshot of the main window.
  desktop.windows.pop_back();
  // Amy's window is gone, which leaves the main window. The default header text, Amy, is what
  // confirms the chat there.
  desktop.journal.clear();
  EXPECT_TRUE(adapter().open_chat({2, "Amy"}));
  EXPECT_EQ(desktop.journal.back(), "capture 100,50 800x900");
  desktop.journal.clear();
  adapter().capture_visible_chat("Amy");
  EXPECT_THAT(desktop.journal, ::testing::Contains("capture 100,50 800x900"));
  desktop.journal.clear();
  // Closing a chat that is shown inside the main window succeeds without closing anything.
  EXPECT_TRUE(adapter().close_chat("Amy"));
  EXPECT_TRUE(desktop.journal.empty()) << "the main window is never closed";
}

// After the double-click the chat counts only where it shows the target's name (not the reading,
// which may be a misread or a cut one): the title of its window, or the header of the main window
// it shows in. A window titled otherwise is somebody else's chat and is closed; a header that
// shows no fitting name may be the target's chat misread, now read by LINE: the monitor learns so
// from a ChatIdentityError. No reply can reach either.
TEST_F(LineWindowsAdapterTest, OpenChatAnswersOnlyForAChatThatShowsTheTargetsName) {
  UnreadContact misread{2, "傳志明", false};
  misread.target_name = "傅志明";
  double_click_opens({7, "傅志明", 950, 60, 400, 600});
  EXPECT_TRUE(adapter().open_chat(misread));

  // The window is there from before: its title confirms the name.
  desktop.input->on_action = nullptr;
  EXPECT_TRUE(adapter().open_chat(misread));

  // Only the main window is left, and its header shows the reading, somebody else, or nothing that
  // can be read: nothing is held, so no reply can be pasted anywhere, and the main window stays
  // open.
  desktop.windows.pop_back();
  for (const auto& header : {std::optional<std::vector<std::string>>({"聊天", "傳志明"}),
                             std::optional<std::vector<std::string>>({"王志明"}),
                             std::optional<std::vector<std::string>>()}) {
    reading.header_texts = header;
    adapter_.reset();
    EXPECT_THROW(adapter().open_chat(misread), ChatIdentityError);
    desktop.journal.clear();
    EXPECT_FALSE(adapter().send_message("傅志明", "hello"));
    EXPECT_TRUE(desktop.journal.empty());
    EXPECT_THROW(adapter().capture_visible_chat("傅志明"), std::runtime_error);
  }
  // A header whose name LINE shows with an emoji fits too.
  for (const std::vector<std::string>& header :
       {std::vector<std::string>{"聊天", "傅志明"}, {"傅志明 🌸"}}) {
    reading.header_texts = header;
    adapter_.reset();
    EXPECT_TRUE(adapter().open_chat(misread)) << header.back();
  }

  // A window titled with another name is closed at once, even one that contains the name.
  double_click_opens({8, "傅志明 (工作)", 950, 60, 400, 600});
  EXPECT_FALSE(adapter().open_chat(misread));
  EXPECT_EQ(desktop.journal.back(), "close 傅志明 (工作)");
}

TEST_F(LineWindowsAdapterTest,
       TheRowIsReadAgainJustBeforeTheClickAndClickedOnlyWhileItShowsTheContact) {
  double_click_opens({7, "Amy", 950, 60, 400, 600});
  // The first read shows Amy; by the second the list has moved and the row shows Mom.
  reading.row_name = [](int read) { return std::string(read == 1 ? "Amy" : "Mom"); };
  EXPECT_TRUE(adapter().open_chat({3, "Amy"}));
  // The row's own strip of the chat list is captured after the glide, before the double-click.
  EXPECT_THAT(desktop.journal, ElementsAre("activate LINE", "sleep 0.3", "move 250,342 0.3",
                                           "capture 162,306 738x72", "double_click", "sleep 1.5"));
  desktop.input->on_action = nullptr;
  desktop.windows.pop_back();
  desktop.journal.clear();
  // The row now reads Mom, so the double-click is left out and no chat is held for the reply
  // below.
  EXPECT_FALSE(adapter().open_chat({3, "Amy"}));
  EXPECT_THAT(desktop.journal, ::testing::Not(::testing::Contains("double_click")));
  EXPECT_FALSE(adapter().send_message("Amy", "hello"));
}

TEST_F(LineWindowsAdapterTest, ChatRowsReadsEveryRowAndOpensAReadRowWhereItIsNow) {
  // The rows come back in the order the reader gave them, not sorted by row number.
  EXPECT_EQ(adapter().chat_rows(), reading.all_rows);
  EXPECT_THAT(desktop.journal, ::testing::Contains("capture 100,50 800x900"));
  // A row without an unread mark is clicked where the reading of all rows found it.
  double_click_opens({7, "Amy", 950, 60, 400, 600});
  desktop.journal.clear();
  EXPECT_TRUE(adapter().open_chat({2, "Amy"}));
  // Amy was read on row 2: 50 + 112 + 72 + 36 = 270.
  EXPECT_THAT(desktop.journal, ::testing::Contains("move 250,270 0.3"));
}

TEST_F(LineWindowsAdapterTest, OpenChatFailsWithoutMainWindowAndRaisesWhenActivationIsRefused) {
  const auto main = desktop.windows;
  desktop.windows.clear();
  // A missing main window is an ordinary false and nothing is touched, whereas a refused
  // activation below raises an error.
  EXPECT_FALSE(adapter().open_chat({1, "Amy"}));
  EXPECT_TRUE(desktop.journal.empty());

  desktop.windows = main;
  desktop.activation_succeeds = false;
  try {
    adapter().open_chat({1, "Amy"});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Could not activate LINE window: LINE");
  }
  EXPECT_THAT(desktop.journal, ::testing::Not(::testing::Contains("double_click")));
}

TEST_F(LineWindowsAdapterTest, OpenChatAnswersFalseWhenTheMainWindowIsGoneAfterTheDoubleClick) {
  desktop.input->on_action = [this](const std::string& action) {
    // The windows vanish during the double-click, after the checks before it have passed. The
    // search afterwards must cope with an empty list and answer false without throwing.
    if (action == "double_click") desktop.windows.clear();
  };
  EXPECT_FALSE(adapter().open_chat({1, "Amy"}));
}

TEST_F(LineWindowsAdapterTest, ANewSmallWindowTitledLineIsNeitherTakenNorClosed) {
  // Handle 9 is new but carries the main window's title, and 200x200 is below the smallest main
  // window. Although the default header would still name Amy, open_chat answers false.
  double_click_opens({9, "LINE", 0, 0, 200, 200});
  EXPECT_FALSE(adapter().open_chat({1, "Amy"}));
  EXPECT_THAT(desktop.journal, ::testing::Not(::testing::Contains("close LINE")));
}

TEST_F(LineWindowsAdapterTest, CaptureFailuresLeaveTheEarlierScreenshotAndNoPartialFile) {
  desktop.add(5, "Amy", 950, 60, 400, 600);
  try {
    adapter().capture_visible_chat("Bob");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "LINE chat window not found: Bob");
  }
  // A good capture, 400 pixels wide, to compare with after the failure.
  adapter().capture_visible_chat("Amy");
  desktop.capture_fails = [](const std::filesystem::path& path) {
    Image::filled(2, 2, {}).write_png(path);  // half written
    throw PlatformError("screen unreadable");
  };
  EXPECT_THROW(adapter().capture_visible_chat("Amy"), PlatformError);
  EXPECT_FALSE(std::filesystem::exists(adapter().chat_next_path()));
  // Still 400 and not the 2 of the half-written image, so the failed capture did not replace the
  // earlier file.
  EXPECT_EQ(Image::read_png(adapter().chat_path()).width(), 400);

  desktop.activation_succeeds = false;
  EXPECT_THROW(adapter().capture_visible_chat("Amy"), std::runtime_error);
}

TEST_F(LineWindowsAdapterTest, ReleaseDeletesOnlyTheChatScreenshotUnlessRetaining) {
  for (const bool retain : {false, true}) {
    SCOPED_TRACE(retain ? "retaining" : "not retaining");
    adapter_.reset();
    auto& line = adapter(retain);
    const auto chat = line.chat_path();
    // Written after the adapter is built, since construction deletes an earlier screenshot when
    // not retaining.
    Image::filled(2, 2, {}).write_png(chat);
    EXPECT_EQ(line.release_chat_capture((cache.path() / "other.png").string()), "ignored");
    // Even the adapter's own chat-list image is left alone; only the exact path of the chat
    // screenshot is accepted.
    EXPECT_EQ(line.release_chat_capture(line.contact_list_path().string()), "ignored");
    EXPECT_TRUE(std::filesystem::exists(chat));
    EXPECT_EQ(line.release_chat_capture(chat.string()), retain ? "retained" : "discarded");
    EXPECT_EQ(std::filesystem::exists(chat), retain);
    if (!retain) {
      // Releasing twice is harmless: a file that is already gone gives the same answer.
      EXPECT_EQ(line.release_chat_capture(chat.string()), "discarded");
    }
  }
}

TEST_F(LineWindowsAdapterTest, SendPastesTheReplyAndRestoresTheClipboard) {
  double_click_opens({7, "Amy", 100, 50, 801, 600});
  ASSERT_TRUE(adapter().open_chat({2, "Amy"}));
  desktop.journal.clear();
  EXPECT_TRUE(adapter().send_message("Amy", "好的 OK"));
  // The clipboard is saved before the activation and restored after Enter, so it also comes back
  // when a step in between fails. The click is at 100 + 801 / 2 = 500, rounded down, and 90 pixels
  // above the bottom edge: 50 + 600 - 90 = 560.
  EXPECT_THAT(desktop.journal,
              ElementsAre("save", "activate Amy", "sleep 0.3", "click 500,560", "sleep 0.2",
                          "hotkey ctrl+a", "press backspace", "copy 好的 OK", "hotkey ctrl+v",
                          "sleep 0.2", "press enter", "restore UTF8_STRING"));

  // Whatever else the user had copied comes back with the text.
  desktop.clipboard->other.items = {{"image/png", 0, "image/png", 8, std::string("\x89PNG", 4)}};
  desktop.journal.clear();
  EXPECT_TRUE(adapter().send_message("Amy", "hi"));
  EXPECT_EQ(desktop.journal.back(), "restore UTF8_STRING image/png");
  EXPECT_EQ(desktop.clipboard->text, "user's own text");
  EXPECT_EQ(desktop.clipboard->other.items.at(0).data, std::string("\x89PNG", 4));
}

TEST_F(LineWindowsAdapterTest, SendRestoresTheClipboardWhenInputOrActivationFails) {
  desktop.add(7, "Amy", 100, 50, 801, 600);
  desktop.input->on_action = [](const std::string& action) {
    // The paste fails after the reply was copied, the moment at which the user's own text is no
    // longer on the clipboard.
    if (action == "hotkey ctrl+v") throw PlatformError("input refused");
  };
  EXPECT_THROW(adapter().send_message("Amy", "reply"), PlatformError);
  EXPECT_EQ(desktop.journal.back(), "restore UTF8_STRING");
  EXPECT_EQ(desktop.clipboard->text, "user's own text");

  desktop.input->on_action = nullptr;
  desktop.activation_succeeds = false;
  desktop.journal.clear();
  EXPECT_THROW(adapter().send_message("Amy", "reply"), std::runtime_error);
  // The activation fails before anything is copied, and the saved clipboard is still put back.
  EXPECT_THAT(desktop.journal, ElementsAre("save", "activate Amy", "restore UTF8_STRING"));
}

TEST_F(LineWindowsAdapterTest, TheUsersInputStopsTheNextActivationClickOrKeyButNeverSplitsAPaste) {
  struct Case {
    const char* name;
    int touch_after_sleep;  // the user touches the mouse during this sleep (1 = the first)
    bool sent;
    std::vector<std::string> journal;
  };
  // Sending sleeps three times: after the activation, after the click and after the paste. A touch
  // in the first two stops the next step. In the third, the text is already in the chat, so Enter
  // still follows and the message counts as sent.
  const Case cases[] = {
      {"nobody touches: the adapter's own input is no reason to stop", 0, true,
       {"save", "activate Amy", "sleep 0.3", "click 500,560", "sleep 0.2", "hotkey ctrl+a",
        "press backspace", "copy reply", "hotkey ctrl+v", "sleep 0.2", "press enter",
        "restore UTF8_STRING"}},
      {"touched right after the activation", 1, false,
       {"save", "activate Amy", "sleep 0.3", "restore UTF8_STRING"}},
      {"touched before the text is replaced", 2, false,
       {"save", "activate Amy", "sleep 0.3", "click 500,560", "sleep 0.2", "restore UTF8_STRING"}},
      {"touched between the paste and its Enter", 3, true,
       {"save", "activate Amy", "sleep 0.3", "click 500,560", "sleep 0.2", "hotkey ctrl+a",
        "press backspace", "copy reply", "hotkey ctrl+v", "sleep 0.2", "press enter",
        "restore UTF8_STRING"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `activity` is handed over when the adapter is built, so each case needs a new adapter for
    // its own clock.
    adapter_.reset();
    desktop.journal.clear();
    desktop.windows.clear();
    desktop.clipboard->text = "user's own text";
    desktop.add(1, "LINE", 100, 50, 800, 900);
    desktop.add(7, "Amy", 100, 50, 801, 600);
    Desk desk;
    activity =
        std::make_shared<UserActivity>([&] { return desk.idle(); }, [&] { return desk.now; });
    // The adapter's own clicks and keys also reset the idle time, as they would on a real desktop.
    // Without telling them apart from the user's, it would stop itself in the first case.
    desktop.input->on_action = [&](const std::string&) { desk.input(); };
    int sleeps = 0;
    after_sleep = [&](double seconds) {
      desk.pass(seconds);
      if (++sleeps == c.touch_after_sleep) {
        // Half a second more passes before the touch, which puts it clearly after the adapter's
        // own last event.
        desk.pass(0.5);
        desk.input();
      }
    };
    // Starts the watch now, so the input of five minutes ago does not count.
    activity->yield_to_input_after(desk.now);
    if (c.sent) {
      EXPECT_TRUE(adapter().send_message("Amy", "reply"));
    } else {
      EXPECT_THROW(adapter().send_message("Amy", "reply"), UserTookOverError);
    }
    EXPECT_EQ(desktop.journal, c.journal);
    EXPECT_EQ(desktop.clipboard->text, "user's own text");
  }
}

TEST_F(LineWindowsAdapterTest, WhileTheUserIsBusyTheScanOnlyTakesItsScreenshot) {
  Desk desk;
  activity = std::make_shared<UserActivity>([&] { return desk.idle(); }, [&] { return desk.now; });
  // The clock goes back three seconds, takes an input and returns, so the user was last active 3
  // seconds ago. That is later than the starting point set below, 20 seconds ago, and therefore
  // counts.
  desk.pass(-3);
  desk.input();  // 3 s ago
  desk.pass(3);
  activity->yield_to_input_after(desk.now - std::chrono::seconds(20));
  EXPECT_EQ(adapter().unread_contacts(), (std::vector<UnreadContact>{{2, "Amy"}}));
  EXPECT_THAT(desktop.journal, ElementsAre("capture 100,50 800x900"));
  // ...and the user's input refuses the preparation of the next chat as it is, not as a failure.
  EXPECT_THROW(adapter().prepare_next_chat(), UserTookOverError);
  EXPECT_THROW(adapter().open_chat({2, "Amy"}), UserTookOverError);
  // Unchanged: both calls were refused before any pause, activation or pointer move.
  EXPECT_THAT(desktop.journal, ElementsAre("capture 100,50 800x900"));
}

TEST_F(LineWindowsAdapterTest, TheListIsScrolledToItsTopOnceAfterAnybodysInputAndOtherwiseOnlyRead) {
  Desk desk;
  activity = std::make_shared<UserActivity>([&] { return desk.idle(); }, [&] { return desk.now; });
  desktop.input->on_action = [&](const std::string&) { desk.input(); };
  after_sleep = [&](double seconds) { desk.pass(seconds); };
  const std::vector<std::string> scroll_and_read = {
      "activate LINE", "sleep 0.3", "sleep 1", "move 500,500 0.5", "sleep 0.5",
      "hotkey ctrl+a", "sleep 0.5", "press home", "sleep 0.3", "capture 100,50 800x900"};
  const std::vector<std::string> read_only = {"capture 100,50 800x900"};
  const auto scan = [&] {
    desktop.journal.clear();
    activity->yield_to_input_after(desk.now - std::chrono::seconds(20));
    EXPECT_EQ(adapter().unread_contacts(), (std::vector<UnreadContact>{{2, "Amy"}}));
    desk.pass(10);
    return desktop.journal;
  };

  EXPECT_EQ(scan(), scroll_and_read) << "nobody knows where the list stands at first";
  for (int cycle = 0; cycle < 3; ++cycle) EXPECT_EQ(scan(), read_only) << cycle;

  // The user's input, once they are away again, brings one more scroll.
  desk.input();
  desk.pass(30);
  EXPECT_EQ(scan(), scroll_and_read);
  EXPECT_EQ(scan(), read_only);

  // So does the adapter's own input into LINE: a chat opened and scrolled.
  desktop.add(7, "Amy", 950, 60, 400, 600);
  adapter().capture_visible_chat("Amy");
  EXPECT_EQ(scan(), scroll_and_read);
  EXPECT_EQ(scan(), read_only);

  // While the user is busy the scroll is left out, and done once they are away.
  desk.input();
  EXPECT_EQ(scan(), read_only);
  desk.pass(30);
  EXPECT_EQ(scan(), scroll_and_read);
}

TEST_F(LineWindowsAdapterTest, SendWithoutHeldChatNeedsTheExactTitleAndLeavesTheClipboardAlone) {
  desktop.add(7, "Amy (2)", 100, 50, 801, 600);
  EXPECT_FALSE(adapter().send_message("Amy", "reply"));
  // The title matches the main window exactly, yet it is not a chat, so no reply is pasted there.
  EXPECT_FALSE(adapter().send_message("LINE", "reply"));
  EXPECT_TRUE(desktop.journal.empty());
  EXPECT_TRUE(adapter().send_message("Amy (2)", "reply"));
}

TEST_F(LineWindowsAdapterTest, CloseChatClosesTheHeldWindowOnceAndForgetsIt) {
  double_click_opens({7, "Amy", 950, 60, 400, 600});
  ASSERT_TRUE(adapter().open_chat({2, "Amy"}));
  desktop.journal.clear();
  EXPECT_TRUE(adapter().close_chat("someone else"));  // the held window, whatever the name
  EXPECT_THAT(desktop.journal, ElementsAre("close Amy"));
  desktop.journal.clear();
  EXPECT_TRUE(adapter().close_chat("Amy"));  // nothing left to close
  EXPECT_TRUE(desktop.journal.empty());

  desktop.add(8, "Amy Chen", 950, 60, 400, 600);
  desktop.closing_succeeds = false;
  EXPECT_FALSE(adapter().close_chat("Amy"));  // loose title match, refused
}

TEST_F(LineWindowsAdapterTest, CloseOtherChatWindowsClosesEveryWindowNotTitledLine) {
  desktop.add(2, "LINE", 0, 0, 100, 100);  // small, still never closed
  // Titles compare exactly here. "Line" differs in case and "LINE Settings" only begins with the
  // name, so both are closed, while this one stays in spite of its size.
  desktop.add(3, "Line", 0, 0, 400, 600);
  desktop.add(4, "LINE Settings", 0, 0, 400, 600);
  EXPECT_TRUE(adapter().close_other_chat_windows());
  EXPECT_THAT(desktop.journal, ElementsAre("close Line", "close LINE Settings"));
  desktop.journal.clear();
  EXPECT_TRUE(adapter().close_other_chat_windows());
  EXPECT_TRUE(desktop.journal.empty());

  // Every window is tried even after a refusal.
  desktop.add(3, "Amy", 0, 0, 400, 600);
  desktop.add(4, "Bob", 0, 0, 400, 600);
  desktop.closing_succeeds = false;
  // The result is false if one close fails, but Bob is still tried after Amy was refused.
  EXPECT_FALSE(adapter().close_other_chat_windows());
  EXPECT_THAT(desktop.journal, ElementsAre("close Amy", "close Bob"));

  desktop.listing_fails = [] { throw PlatformError("no display"); };
  // A failing window list also ends as false and is not passed on to the caller.
  EXPECT_FALSE(adapter().close_other_chat_windows());
}

TEST_F(LineWindowsAdapterTest,
       PrepareNextChatPausesActivatesAndReadsTheChatListAgainWithoutRaising) {
  EXPECT_TRUE(adapter().prepare_next_chat());
  // LINE is activated twice, once by the preparation and once by the scan it then runs. That scan
  // renews the row numbers the next open_chat relies on.
  EXPECT_THAT(desktop.journal,
              ElementsAre("sleep 1", "activate LINE", "sleep 0.3", "activate LINE", "sleep 0.3",
                          "sleep 1", "move 500,500 0.5", "sleep 0.5", "hotkey ctrl+a", "sleep 0.5",
                          "press home", "sleep 0.3", "capture 100,50 800x900"));
  EXPECT_EQ(reading.runs, 1);
  reading.run = [](int) -> std::vector<ChatListReader::Line> {
    throw std::runtime_error("engine failed");
  };
  // The failures below, from reading, activation and listing, each become false.
  // main_window_exists at the end lets the same listing error through.
  EXPECT_FALSE(adapter().prepare_next_chat());
  desktop.activation_succeeds = false;
  EXPECT_FALSE(adapter().prepare_next_chat());
  desktop.listing_fails = [] { throw PlatformError("no display"); };
  EXPECT_FALSE(adapter().prepare_next_chat());
  EXPECT_THROW(adapter().main_window_exists(), PlatformError);
}

TEST_F(LineWindowsAdapterTest, OpenChatClicksTheRowWhereTheLatestReadingShowsTheContact) {
  // Rows are 72 pixels from y = 50 + 112; a row is clicked in its middle, 150 pixels in.
  const auto clicked_row = [this]() -> int {
    for (const std::string& entry : desktop.journal) {
      // "move 250," is nine characters long, and stoi stops at the blank after y. For "move
      // 250,342 0.3" this gives (342 - 50 - 112 - 36) / 72 + 1 = 3. The scan's own move starts at
      // x = 500 and does not match.
      if (entry.starts_with("move 250,"))
        return (std::stoi(entry.substr(9)) - 50 - 112 - 36) / 72 + 1;
    }
    return 0;
  };
  // Not in row order and with Amy twice, so the steps can tell a match by name alone from one by
  // name and row.
  reading.contacts = {{4, "Amy"}, {3, "Bob"}, {1, "Amy"}};
  EXPECT_EQ(adapter().unread_contacts(), reading.contacts);
  struct Step {
    const char* name;
    std::vector<UnreadContact> read_again;  // what prepare_next_chat reads; none: no prepare
    bool prepare;
    UnreadContact contact;  // as the cycle's scan reported it
    int clicked;            // 0: nothing clicked, open_chat answers false
  };
  // The steps share one adapter and run in order: the first two use the scan above, and the others
  // first replace it with their own reading. When the reported row no longer shows the name, the
  // first row listed with it is taken, here 5 before 2. Name keys ignore case and repeated blanks.
  const Step steps[] = {
      {"the scan's own row", {}, false, {3, "Bob"}, 3},
      {"of two rows with the name, the one reported", {}, false, {4, "Amy"}, 4},
      {"the reply lifted Bob to the top: Amy moved down",
       {{5, "Amy"}, {2, "Amy"}},
       true,
       {1, "Amy"},
       5},
      {"names compare by their key", {{2, "amy  LEE"}}, true, {3, "Amy Lee"}, 2},
      {"no longer unread: nothing is clicked", {{2, "Carol"}}, true, {3, "Bob"}, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.prepare) {
      reading.contacts = step.read_again;
      ASSERT_TRUE(adapter().prepare_next_chat());
    }
    desktop.journal.clear();
    // The chat shows inside the main window, its header naming the contact.
    reading.header_texts = {{step.contact.name}};
    EXPECT_EQ(adapter().open_chat(step.contact), step.clicked != 0);
    EXPECT_EQ(clicked_row(), step.clicked);
    if (step.clicked == 0) {
      EXPECT_THAT(desktop.journal, ::testing::Not(::testing::Contains("double_click")));
    }
  }
}

}  // namespace
}  // namespace pemble
