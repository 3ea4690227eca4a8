// LineMacAdapter over a recording AppleScript runner and the recording facility fakes.

#include "line/line_mac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "common/temp_dir.h"
#include "fakes/fake_line_facilities.h"
#include "vision/images.h"

namespace pemble {
namespace {

using test::FakeDesktop;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The fake tells the window listing from all other scripts by this opening. It has to match the
// start of the adapter's listing script exactly, or listings would be answered as ordinary
// scripts.
constexpr const char* LIST_PREFIX =
    "tell application \"System Events\"\nif not (exists process \"LINE\")";

// Answers scripts the way osascript would, and records them.
struct FakeOsascript {
  // Scripts in call order, with each window listing stored as just "list". Listings therefore take
  // up an index too: after one listing, the first real script is scripts[1].
  std::vector<std::string> scripts;
  std::vector<std::vector<std::string>> argvs;
  std::vector<double> timeouts;
  // The window listing's output, per listing (the last one repeats).
  std::vector<std::string> listings{"name:LINE, position:100, 50, size:800, 900|"};
  // How many listings were answered so far, and so the index of the next one. A test that replaces
  // `listings` with a sequence has to set this back to 0, or the new sequence starts part way
  // through.
  int listed = 0;
  // Every other script: its finished run.
  std::function<ProcessRun(const std::string& script)> answer = [](const std::string&) {
    return ProcessRun{0, "success\n", ""};
  };

  // The returned function keeps a pointer to this object, so it reads `listings` and `answer`
  // afresh at each call. Tests can change both after the adapter is built, but this object must
  // outlive the adapter.
  ProcessRunner runner() {
    return [this](const std::vector<std::string>& argv, double timeout) {
      argvs.push_back(argv);
      timeouts.push_back(timeout);
      // The script text is the last argument, after the program and "-e".
      const std::string& script = argv.back();
      if (script.starts_with(LIST_PREFIX)) {
        scripts.push_back("list");
        // The index stops at the last entry: with two listings, calls 0, 1, 2 and 3 get entries 0,
        // 1, 1 and 1. `listings` must not be empty, since size() - 1 would then wrap around.
        const std::string& out =
            listings[std::min<std::size_t>(static_cast<std::size_t>(listed), listings.size() - 1)];
        ++listed;
        return ProcessRun{0, out + "\n", ""};
      }
      scripts.push_back(script);
      return answer(script);
    };
  }
};

class LineMacAdapterTest : public ::testing::Test {
 protected:
  // Builds the adapter on the first call and returns the same one afterwards, so state it keeps
  // carries over between the steps of a test. The callbacks point back into the fixture, which
  // lets a test change the fakes at any time.
  LineMacAdapter& adapter() {
    if (!adapter_) {
      LineMacAdapterOptions options;
      options.runner = osascript.runner();
      options.mouse = desktop.input;
      options.clipboard = desktop.clipboard;
      options.sleeper = [this](double s) { desktop.sleep(s); };
      options.screen_capture = [this](int l, int t, int w, int h, const std::filesystem::path& p) {
        desktop.capture(l, t, w, h, p);
      };
      // Recognition is replaced as a whole: whatever was captured, the scan reports Amy in row 1.
      // The scan test can thus check the steps around recognition without drawing a readable list.
      ChatListReader reader;
      reader.create_engine = [this]() -> ChatListReader::Engine {
        ++engines;
        return [](const std::filesystem::path&) { return std::vector<ChatListReader::Line>{}; };
      };
      reader.contacts_from_ocr = [this](const std::vector<ChatListReader::Line>&, int height,
                                        const ChatListReader::HasBadge&) {
        // The height passed in is kept to show that the list was cut before its rows were grouped.
        seen_height = height;
        return std::vector<UnreadContact>{{1, "Amy"}};
      };
      reader.has_green_badge = [](const std::filesystem::path&, int) { return true; };
      options.chat_list_reader = reader;
      adapter_ = std::make_unique<LineMacAdapter>(cache.path(), std::move(options));
    }
    return *adapter_;
  }

  test::TempDir cache;
  FakeDesktop desktop;
  FakeOsascript osascript;
  int engines = 0;
  // No image has a negative height, so -1 means that the grouping was not reached.
  int seen_height = -1;
  // Declared last so that it is destroyed first, while the fakes its callbacks point to still
  // exist.
  std::unique_ptr<LineMacAdapter> adapter_;
};

// Entries end at "|", and one that does not fit the pattern is dropped without losing its
// neighbours. A position may be negative, as on a screen left of the main one, but a negative size
// drops the entry. These windows carry no id.
TEST(ParseLineWindows, ReadsEveryDescribedWindowAndSkipsTheRest) {
  struct Case {
    const char* raw;
    std::vector<WindowRecord> windows;
  };
  const Case cases[] = {
      {"PROCESS_NOT_FOUND", {}},
      {"", {}},
      {"name:LINE, position:0, 25, size:900, 700|name:Amy, position:-1200, 40, size:400, 600|",
       {{std::nullopt, "LINE", 0, 25, 900, 700}, {std::nullopt, "Amy", -1200, 40, 400, 600}}},
      {"name:LINE, position:0, 25, size:900, 700|ERROR:Can't get window 2.|name:Bob, position:5,6, "
       "size:7,8|",
       {{std::nullopt, "LINE", 0, 25, 900, 700}, {std::nullopt, "Bob", 5, 6, 7, 8}}},
      // The shortest name that lets the rest match; surrounding white space stripped.
      {"  name:  陳 小姐 , position:1, 2, size:3, 4  |", {{std::nullopt, "陳 小姐", 1, 2, 3, 4}}},
      {"name:a, b, position:1, 2, size:3, 4|", {{std::nullopt, "a, b", 1, 2, 3, 4}}},
      {"name:x, position:1, 2, size:-3, 4|", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(parse_line_windows(c.raw), c.windows);
  }
}

// The order matters: with quotes escaped first, the backslash added before each quote would be
// doubled in the second pass, and the quote would end the AppleScript string early.
TEST(LineMacNames, SafeNamesEscapeBackslashesThenQuotes) {
  EXPECT_EQ(LineMacAdapter::_safe_window_name(R"(a\b"c)"), R"(a\\b\"c)");
  EXPECT_EQ(LineMacAdapter::_safe_window_name(R"(\")"), R"(\\\")");
}

TEST_F(LineMacAdapterTest, ScriptsRunThroughOsascriptWithAnEightSecondLimitAndFailWithItsMessage) {
  EXPECT_TRUE(adapter().main_window_exists());
  ASSERT_EQ(osascript.argvs.size(), 1U);
  EXPECT_EQ(osascript.argvs[0][0], "/usr/bin/osascript");
  EXPECT_EQ(osascript.argvs[0][1], "-e");
  EXPECT_EQ(osascript.timeouts[0], 8.0);

  struct Case {
    ProcessRun run;
    const char* message;
  };
  // The message is the trimmed error output. When that holds only white space a fixed text takes
  // its place, and standard output is not used for it.
  const Case cases[] = {
      {{1, "", "  execution error: LINE got an error (-1728)\n"},
       "execution error: LINE got an error (-1728)"},
      {{1, "some output", " \n"}, "AppleScript failed"},
  };
  for (const Case& c : cases) {
    // The answer refers to the loop's own case, so it must not be called once the loop is over.
    // The check after the loop only lists windows, which does not go through `answer`.
    osascript.answer = [&](const std::string&) { return c.run; };
    try {
      adapter().open_chat({1, "Amy"});  // its activation script fails
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  osascript.listings = {"PROCESS_NOT_FOUND"};
  EXPECT_FALSE(adapter().main_window_exists());
}

TEST_F(LineMacAdapterTest, ScanScrollsCapturesTheMainWindowAndCutsWithoutASizeCheck) {
  EXPECT_EQ(adapter().unread_contacts(), (std::vector<UnreadContact>{{1, "Amy"}}));
  // The pointer goes to the middle of the window before the capture: 100 + 800 / 2 = 500 and 50 +
  // 900 / 2 = 500.
  EXPECT_THAT(desktop.journal, ElementsAre("sleep 0.3", "sleep 1", "move 500,500 0.5", "sleep 0.5",
                                           "capture 100,50 800x900"));
  EXPECT_THAT(osascript.scripts[1], "tell application \"LINE\" to activate");
  EXPECT_THAT(osascript.scripts[2], HasSubstr("keystroke \"a\" using command down"));
  EXPECT_THAT(osascript.scripts[2], HasSubstr("key code 115"));
  // The cut drops 112 pixels at the top and 62 at the left, leaving 738 by 788 of the 800 by 900
  // capture.
  EXPECT_EQ(seen_height, 900 - 112);
  EXPECT_EQ(Image::read_png(adapter().contact_list_path()).width(), 800 - 62);

  // Too small to cut: the image library's error, not the Windows adapter's message.
  desktop.captured_size = [](int, int) { return std::pair{60, 700}; };
  // The capture is now 60 pixels wide, less than the 62 cut from its left, so no list remains.
  try {
    adapter().unread_contacts();
    ADD_FAILURE() << "no error";
  } catch (const ImageError& error) {
    EXPECT_THAT(error.what(), ::testing::Not(HasSubstr("too small to scan")));
  }

  // A chat window alone does not stand in for the main window.
  osascript.listings = {"name:Amy, position:0, 0, size:400, 600|"};
  try {
    adapter().unread_contacts();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "LINE main window not found");
  }
}

TEST_F(LineMacAdapterTest, OpenChatLooksTwentyTimesForAWindowWhoseNameFits) {
  osascript.listings = {
      "name:LINE, position:0, 0, size:800, 900|", "name:LINE, position:0, 0, size:800, 900|",
      "name:LINE, position:0, 0, size:800, 900|",
      "name:LINE, position:0, 0, size:800, 900|name:Amy, position:900, 0, size:400, 600|"};
  // Row 2 is clicked at y = 112 + 72 + 36 = 220, the middle of the second row of 72 pixels. The
  // pauses lie between looks, so three looks take two.
  EXPECT_TRUE(adapter().open_chat({2, "Amy"}));
  // One listing for the main window, then looks until the third finds the chat.
  EXPECT_THAT(desktop.journal, ElementsAre("sleep 0.3", "move 150,220 0.3", "double_click",
                                           "sleep 0.25", "sleep 0.25"));

  osascript.listings = {
      "name:LINE, position:0, 0, size:800, 900|name:Bob, position:900, 0, size:400, 600|"};
  osascript.listed = 0;
  desktop.journal.clear();
  EXPECT_FALSE(adapter().open_chat({2, "Amy"}));
  EXPECT_EQ(osascript.listed, 1 + 20);  // the main window, then twenty looks
  // Twenty looks have nineteen pauses between them; there is none after the last.
  EXPECT_EQ(std::count(desktop.journal.begin(), desktop.journal.end(), "sleep 0.25"), 19);

  osascript.listings = {"PROCESS_NOT_FOUND"};
  EXPECT_FALSE(adapter().open_chat({2, "Amy"}));

  // Only a name that fits counts; a chat of somebody else that opened is closed again.
  osascript.listings = {
      "name:LINE, position:0, 0, size:800, 900|",
      "name:LINE, position:0, 0, size:800, 900|name:Amy Lee, position:900, 0, size:400, 600|"};
  // Starting again at the first listing makes Amy Lee's window appear only after the double click.
  // Without this it would seem to have been open all along.
  osascript.listed = 0;
  osascript.scripts.clear();
  // Holding the wanted name as a whole word is not enough here: "Amy Lee" is another contact than
  // "Amy".
  EXPECT_FALSE(adapter().open_chat({2, "Amy"}));
  EXPECT_THAT(osascript.scripts.back(), HasSubstr("if not (exists window \"Amy Lee\")"));
}

TEST_F(LineMacAdapterTest, CaptureBringsTheChatForwardScrollsAndStoresTheScreenshot) {
  osascript.listings = {
      R"(name:LINE, position:0, 0, size:800, 900|name:Amy "A\B", position:900, 10, size:400, 600|)"};
  EXPECT_EQ(adapter().capture_visible_chat("Amy"), adapter().chat_path().string());
  // The chat is asked for as "Amy", but the script has to address the window by its full title,
  // with the quotes and the backslash escaped.
  ASSERT_EQ(osascript.scripts.size(), 2U);
  EXPECT_THAT(osascript.scripts[1], HasSubstr(R"(set frontmost of window "Amy \"A\\B\"" to true)"));
  EXPECT_THAT(osascript.scripts[1], HasSubstr("key code 119"));
  EXPECT_THAT(osascript.scripts[1], HasSubstr("repeat 5 times\n    key code 125"));
  // The pointer is moved to the middle of the chat, 900 + 200 and 10 + 300, before the wheel is
  // turned.
  EXPECT_THAT(desktop.journal, ElementsAre("move 1100,310 0.2", "scroll -2000", "scroll -2000",
                                           "sleep 0.5", "capture 900,10 400x600"));
  try {
    adapter().capture_visible_chat("Bob");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "LINE chat window not found: Bob");
  }
}

TEST_F(LineMacAdapterTest,
       SendRaisesTheWindowShowingTheNamePastesWithCommandAndRestoresTheClipboard) {
  osascript.listings = {
      "name:LINE, position:0, 0, size:800, 900|name:Amy, position:100, 50, size:801, 600|"};
  EXPECT_TRUE(adapter().send_message("Amy", "reply"));
  EXPECT_THAT(osascript.scripts.back(), HasSubstr("perform action \"AXRaise\" of window \"Amy\""));
  // The odd width shows the rounding: half of 801 is 400.5, and the click lands on x = 500. Its y
  // = 600 is 50 above the window's bottom edge at 650. Select all and backspace clear any draft
  // before the paste.
  EXPECT_THAT(desktop.journal, ElementsAre("save", "click 500,600", "sleep 0.2", "hotkey command+a",
                                           "press backspace", "copy reply", "hotkey command+v",
                                           "sleep 0.2", "press enter", "restore UTF8_STRING"));

  desktop.journal.clear();
  // "Am" is only part of a word and "Amy Lee" is more than the title shows. Both are refused
  // before the clipboard is saved, so the journal stays empty.
  EXPECT_FALSE(adapter().send_message("Am", "reply"));
  EXPECT_FALSE(adapter().send_message("Amy Lee", "reply"));
  EXPECT_TRUE(desktop.journal.empty());

  // LINE titles the chat with the name as the contact wrote it: the emoji is no part of the name.
  osascript.listings = {
      "name:LINE, position:0, 0, size:800, 900|name:Amy 🌸, position:100, 50, size:801, 600|"};
  EXPECT_TRUE(adapter().send_message("Amy", "reply"));
  EXPECT_THAT(osascript.scripts.back(), HasSubstr("perform action \"AXRaise\" of window \"Amy 🌸\""));
  desktop.journal.clear();
  osascript.listings = {
      "name:LINE, position:0, 0, size:800, 900|name:Amy 🌸, position:100, 50, size:801, 600|"};

  // The window went away before sending: the script's error, the clipboard restored, nothing typed.
  osascript.answer = [](const std::string&) {
    return ProcessRun{1, "", "TARGET_WINDOW_NOT_FOUND"};
  };
  EXPECT_THROW(adapter().send_message("Amy", "reply"), std::runtime_error);
  // The script that raises the window runs after the save and before the click, so its failure has
  // to pass through the restore on the way out.
  EXPECT_THAT(desktop.journal, ElementsAre("save", "restore UTF8_STRING"));
}

// Both the exit status and the trimmed output count. A window that is already gone is a success,
// and a failed script gives false here instead of an exception.
TEST_F(LineMacAdapterTest, CloseChatReadsTheScriptsAnswer) {
  struct Case {
    ProcessRun run;
    bool closed;
  };
  const Case cases[] = {
      {{0, "success\n", ""}, true},
      {{0, "already_closed", ""}, true},
      {{0, "failed", ""}, false},
      {{1, "", "boom"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run.standard_output + c.run.standard_error);
    osascript.answer = [&](const std::string&) { return c.run; };
    EXPECT_EQ(adapter().close_chat(R"(Amy "x")"), c.closed);
    EXPECT_THAT(osascript.scripts.back(), HasSubstr(R"(set targetWindow to window "Amy \"x\"")"));
  }
}

TEST_F(LineMacAdapterTest, CloseOtherChatWindowsClosesEachNonMainWindowOnce) {
  osascript.listings = {
      "name:LINE, position:0, 0, size:800, 900|name:Amy, position:0, 0, size:1, 1|"
      "name:Bob, position:0, 0, size:1, 1|"};
  // Counts only the closing scripts, since the runner answers listings without calling `answer`.
  int calls = 0;
  osascript.answer = [&](const std::string&) {
    ++calls;
    return ProcessRun{0, calls == 1 ? "failed" : "success", ""};
  };
  // The first script fails and the second succeeds: Bob is still tried after Amy, Amy is not tried
  // again, and the result stays false.
  EXPECT_FALSE(adapter().close_other_chat_windows());
  EXPECT_EQ(calls, 2);
  EXPECT_THAT(osascript.scripts[1], HasSubstr("window \"Amy\""));
  EXPECT_THAT(osascript.scripts[2], HasSubstr("window \"Bob\""));
  osascript.listings = {"PROCESS_NOT_FOUND"};
  // Without a LINE process there is nothing to close, which counts as success.
  EXPECT_TRUE(adapter().close_other_chat_windows());
}

TEST_F(LineMacAdapterTest, PrepareNextChatActivatesLineAndNeverRaises) {
  EXPECT_TRUE(adapter().prepare_next_chat());
  EXPECT_THAT(desktop.journal, ElementsAre("sleep 1", "sleep 0.3"));
  // The same kind of script failure that makes open_chat throw is turned into false here.
  osascript.answer = [](const std::string&) { return ProcessRun{1, "", "not running"}; };
  EXPECT_FALSE(adapter().prepare_next_chat());
}

}  // namespace
}  // namespace pemble
