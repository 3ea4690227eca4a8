// The X11 facilities on real windows of the fake LINE client, under Xvfb with openbox.

#include <allheaders.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <thread>

#include "platform/desktop/x11_probe.h"
#include "platform/facilities.h"
#include "platform/user_activity.h"
#include "tools/fake_line_x11/fake_line_client.h"
#include "tools/scripted_user/scripted_user_process.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeLineClient;
using test::listed;

// Starts as black, which is also what pixel_at returns when it has no image.
struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

Rgb pixel_at(const std::filesystem::path& png, int x, int y) {
  PIX* pix = pixRead(png.string().c_str());
  // Not fatal, so the function can still return a colour. The recorded failure matters because
  // some tests expect black, which an unreadable file would otherwise match.
  EXPECT_NE(pix, nullptr);
  Rgb rgb;
  if (pix != nullptr) {
    pixGetRGBPixel(pix, x, y, &rgb.r, &rgb.g, &rgb.b);
    pixDestroy(&pix);
  }
  return rgb;
}

// Needs a record that has a handle; it is dereferenced unchecked.
bool is_viewable(const WindowRecord& window) {
  return test::x11_window_is_viewable(*window.handle);
}

TEST(X11WindowControl, ListsLineClientsByClassWithTitlesAndRootGeometry) {
  PEMBLE_REQUIRE_DISPLAY();
  // The three clients cover the listing rules: an untitled window is left out, the class matches
  // in upper case too, blanks around a title are trimmed, and a similar class such as
  // "lineapp.exe" doesn't count.
  FakeLineClient line({"--size", "520x820", "--chat", "Amy", "--untitled"});
  FakeLineClient upper({"--class", "LINE.EXE", "--title", "  Upper  "});
  FakeLineClient other({"--class", "lineapp.exe", "--title", "LINE"});

  // A multiset, because the third client is also titled "LINE": if it were listed, the name would
  // appear twice and the comparison would fail.
  std::multiset<std::string> names;
  ASSERT_TRUE(eventually([&] {
    // Each poll starts afresh; names from earlier polls would otherwise pile up to three.
    names.clear();
    for (const auto& window : enumerate_line_windows()) names.insert(window.name);
    return names.size() >= 3;
  }));
  EXPECT_EQ(names, (std::multiset<std::string>{"Amy", "LINE", "Upper"}));

  // The record's rectangle is the client's own, in root coordinates: its top-left pixel is the
  // client's magenta marker.
  auto main = listed("LINE");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->width, 520);
  EXPECT_EQ(main->height, 820);
  const auto shot = test::fresh_directory("pemble-x11") / "main.png";
  ASSERT_TRUE(activate_window(*main));
  // The capture reads what is on the screen, so the raised window gets time to be painted first.
  std::this_thread::sleep_for(200ms);
  capture_screen_rect(main->x, main->y, main->width, main->height, shot);
  EXPECT_EQ(pixel_at(shot, 0, 0), (Rgb{255, 0, 255}));
  EXPECT_EQ(pixel_at(shot, 5, 5), (Rgb{255, 0, 255}));
  // The marker still covers (5, 5) but ends before (7, 7), where the white background begins.
  EXPECT_EQ(pixel_at(shot, 7, 7), (Rgb{255, 255, 255}));

  // A minimised window is unmapped but still listed.
  line.command("iconify Amy");
  const auto amy = *listed("Amy");
  // The client acts on the command in its own time, so the state is polled rather than read once.
  ASSERT_TRUE(eventually([&] { return !is_viewable(amy); }));
  EXPECT_TRUE(listed("Amy"));
  std::filesystem::remove_all(shot.parent_path());
}

TEST(X11WindowControl, ActivatesWindowsAndRestoresMinimisedOnes) {
  PEMBLE_REQUIRE_DISPLAY();
  FakeLineClient line({"--chat", "Amy"});
  ASSERT_TRUE(eventually([] { return listed("LINE") && listed("Amy"); }));
  const auto main = *listed("LINE");
  const auto amy = *listed("Amy");

  EXPECT_TRUE(activate_window(amy));
  EXPECT_TRUE(activate_window(main));

  line.command("iconify Amy");
  ASSERT_TRUE(eventually([&] { return !is_viewable(amy); }));
  EXPECT_TRUE(activate_window(amy));
  // Checked without polling: activate_window must return only once the restored window is mapped.
  EXPECT_TRUE(is_viewable(amy));

  // An id that belongs to no window gives false, not an X error that ends the program.
  EXPECT_FALSE(activate_window(WindowRecord{0x7fffff0, "gone", 0, 0, 10, 10}));
}

TEST(X11WindowControl, ClosesThroughTheWindowManagerAndFailsForAGoneWindow) {
  PEMBLE_REQUIRE_DISPLAY();
  FakeLineClient line({"--chat", "Amy", "--chat", "Bob"});
  ASSERT_TRUE(eventually([] { return listed("Bob").has_value(); }));
  const auto bob = *listed("Bob");

  EXPECT_TRUE(close_window(bob));
  EXPECT_TRUE(eventually([&] { return line.reported("closed Bob"); })) << line.all_reports();
  EXPECT_TRUE(eventually([] { return !listed("Bob"); }));
  EXPECT_TRUE(listed("Amy"));
  EXPECT_TRUE(listed("LINE"));
  // The record outlives its window, and closing it again must report failure.
  EXPECT_FALSE(close_window(bob));

  // A window without the polite close request is left alone rather than have its client killed.
  FakeLineClient rude({"--title", "Rude", "--no-close-protocol"});
  ASSERT_TRUE(eventually([] { return listed("Rude").has_value(); }));
  EXPECT_FALSE(close_window(*listed("Rude")));
  // Time for the window to vanish if its client had been killed after all; checking at once could
  // pass too early.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(listed("Rude"));
}

TEST(X11Clipboard, ServesItsTextToOtherProgramsUntilAnotherOwnerTakesOver) {
  PEMBLE_REQUIRE_DISPLAY();
  auto ours = make_clipboard_facility();
  auto theirs = make_clipboard_facility();  // another owner on its own connection

  ours->copy("héllo 世界 こんにちは");
  // The owner can read back its own text, although it is the one serving it.
  EXPECT_EQ(ours->paste(), "héllo 世界 こんにちは");
  EXPECT_EQ(theirs->paste(), "héllo 世界 こんにちは");

  // Larger than one X request: handed over incrementally.
  std::string large;
  while (large.size() < 600 * 1024) large += "投資顧問 Kevin 0123456789 ";
  ours->copy(large);
  const std::string pasted = theirs->paste();
  // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not 600 KiB of text
  // twice.
  EXPECT_TRUE(pasted == large) << "got " << pasted.size() << " of " << large.size() << " bytes";

  theirs->copy("copied elsewhere");
  // Once ownership has passed on, ours must ask the new owner and not answer from the text it
  // copied before.
  EXPECT_TRUE(eventually([&] { return ours->paste() == "copied elsewhere"; }, 2s));
}

TEST(X11Clipboard, SavesEveryTargetOfAnotherOwnerAndServesItAgainButTakesOnlyTextForText) {
  PEMBLE_REQUIRE_DISPLAY();
  auto ours = make_clipboard_facility();
  auto theirs = make_clipboard_facility();  // the program the user copied from
  // An image larger than one X request (handed over incrementally) and a file list.
  std::string image = "\x89PNG\r\n";
  while (image.size() < 400 * 1024) image += static_cast<char>(image.size() * 7 % 251);
  const ClipboardContents copied{
      {{"image/png", 0, "image/png", 8, image},
       {"text/uri-list", 0, "text/uri-list", 8, "file:///tmp/a.png\r\n"}}};
  theirs->restore(copied);

  EXPECT_EQ(ours->paste(), "") << "an image is never text";
  // Reads the data of both formats into our own memory, so it can be served later when the first
  // owner no longer holds the clipboard.
  const ClipboardContents saved = ours->save();
  EXPECT_TRUE(saved == copied) << saved.items.size() << " formats saved";

  // A send puts its text on the clipboard, then what was there comes back from us.
  ours->copy("回覆");
  EXPECT_TRUE(eventually([&] { return theirs->paste() == "回覆"; }, 2s));
  // Ours becomes the owner and serves the saved formats; theirs, the original source, now reads
  // them back as any other program would.
  ours->restore(saved);
  EXPECT_TRUE(eventually([&] { return theirs->save() == copied; }, 2s));
  EXPECT_EQ(theirs->paste(), "");

  // An empty clipboard stays empty.
  ours->restore({});
  EXPECT_TRUE(eventually([&] { return theirs->save().items.empty(); }, 2s));
}

TEST(X11Input, ClicksTypesPastesAndScrollsInAChatWindow) {
  PEMBLE_REQUIRE_DISPLAY();
  FakeLineClient line({"--chat", "Amy"});
  ASSERT_TRUE(eventually([] { return listed("Amy").has_value(); }));
  const auto amy = *listed("Amy");
  auto input = make_input_facility();
  auto clipboard = make_clipboard_facility();

  ASSERT_TRUE(activate_window(amy));
  const ScreenPoint point = message_input_point(amy);
  // The click puts the keyboard focus in the message box; the keys after it go wherever the focus
  // is.
  input->click(point.x, point.y);
  // Three letters, one deleted, the other two selected and deleted: "aaa", "aa", then nothing. If
  // any of these steps failed, leftovers would appear in the sent message, which must be exactly
  // the pasted text.
  input->press("a", 3);
  input->press("backspace");
  input->hotkey({"ctrl", "a"});
  input->press("backspace");
  clipboard->copy("你好 there");
  input->hotkey({"ctrl", "v"});
  input->press("enter");
  EXPECT_TRUE(eventually([&] { return line.reported("sent Amy\t你好 there"); }))
      << line.all_reports();

  // Windows wheel units: 2000 make 17 notches.
  input->move_to(amy.x + amy.width / 2, amy.y + amy.height / 2, 0.2);
  // One notch is 120 units and negative is down: 2000 / 120 is 16.7, rounded to 17.
  input->scroll(-2000);
  EXPECT_TRUE(eventually([&] { return line.count("scroll Amy down") == 17; }))
      << line.all_reports();
  input->scroll(120);
  EXPECT_TRUE(eventually([&] { return line.count("scroll Amy up") == 1; })) << line.all_reports();
  // An unknown key name is refused with an exception and not silently skipped.
  EXPECT_THROW(input->press("no-such-key"), PlatformError);
}

TEST(X11IdleTime, EveryClientsInputResetsItAndOnlyTheProgramsOwnIsToldApart) {
  PEMBLE_REQUIRE_DISPLAY();
  ASSERT_TRUE(system_idle_seconds().has_value()) << "the rig's X server has the screen saver";
  auto activity = std::make_shared<UserActivity>(system_idle_seconds);
  // The wrapper and the test share one UserActivity, so input sent through the wrapper is booked
  // there as the program's own.
  OwnInputMarker input(make_input_facility(), activity);
  std::this_thread::sleep_for(400ms);
  const double before = activity->user_idle_seconds().value();
  EXPECT_GE(before, 0.35);

  // The program's own glide and keys reset the desktop's idle time, not the user's.
  activity->yield_to_input_after(activity->now());
  input.move_to(700, 300, 0.2);
  input.press("shift");
  EXPECT_LT(system_idle_seconds().value(), 0.15);
  std::this_thread::sleep_for(300ms);
  // The glide takes 0.2 s and the sleep 0.3 s, so the user's idle time should have grown by 0.5 s;
  // 0.05 s is left for timing.
  EXPECT_GE(activity->user_idle_seconds().value(), before + 0.45);
  EXPECT_FALSE(activity->taken_over());

  // Another client's pointer or keys are the user's.
  for (const char* kind : {"--pointer", "--keys"}) {
    SCOPED_TRACE(kind);
    // Sets a new mark for each round, so that the first client's input doesn't count as a takeover
    // in the second.
    activity->yield_to_input_after(activity->now());
    test::ScriptedUser user({"--seconds", "0.3", kind});
    ASSERT_TRUE(user.wait());
    EXPECT_LT(activity->user_idle_seconds().value(), 0.3);
    EXPECT_TRUE(activity->taken_over());
    // The same takeover seen as an exception, which is how a running step gets interrupted.
    EXPECT_THROW(activity->check_user_away(), UserTookOverError);
  }
}

TEST(X11InputWatch, AnotherClientsSingleEventStopsTheProgramsGlideOrKeysAtTheNextEvent) {
  PEMBLE_REQUIRE_DISPLAY();
  ASSERT_TRUE(user_input_idle_seconds().has_value()) << "the rig's X server records input";
  // The extra source reports only the input of other clients, which lets a single foreign event be
  // told apart even in the middle of the program's own.
  auto activity = std::make_shared<UserActivity>(system_idle_seconds, UserActivity::Clock{},
                                                 user_input_idle_seconds);
  OwnInputMarker input(make_input_facility(), activity);
  std::this_thread::sleep_for(300ms);

  // The program's own events, however many and however close, are never the user's.
  activity->yield_to_input_after(activity->now());
  input.move_to(200, 200, 0);
  input.move_to(700, 300, 0.4);
  input.click(650, 320);
  input.hotkey({"shift", "a"});
  input.press("shift", 3);
  input.scroll(-480);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(activity->taken_over());
  // The sleeps of 0.3 s and 0.2 s and the glide of 0.4 s make at least 0.9 s without the user; a
  // single own event mistaken for theirs would reset it.
  EXPECT_GE(activity->user_idle_seconds().value(), 0.8);

  // One event of another client's, 0.3 s into a 2 s glide, ends the glide there, short of its
  // point; one that came before a chord refuses the chord's first key.
  struct Case {
    const char* kind;
    std::function<void()> step;
    std::optional<std::pair<int, int>> glides_to;
  };
  const Case cases[] = {
      {"--keys", [&] { input.move_to(900, 600, 2.0); }, std::pair(900, 600)},
      {"--pointer", [&] { input.move_to(200, 200, 2.0); }, std::pair(200, 200)},
      {"--keys",
       [&] {
         // The event comes at about 0.3 s, inside this sleep, so it is already there when the
         // chord wants to press Shift.
         std::this_thread::sleep_for(600ms);
         input.hotkey({"shift", "a"});
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::this_thread::sleep_for(200ms);
    activity->yield_to_input_after(activity->now());
    test::ScriptedUser user({"--seconds", "5", "--after", "0.3", "--events", "1", c.kind});
    const auto began = std::chrono::steady_clock::now();
    EXPECT_THROW(c.step(), UserTookOverError);
    // Well short of the 2 s glide, yet long enough for the chord's 0.6 s wait, so a step that
    // noticed the user only at its end would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1200ms);
    ASSERT_TRUE(user.wait());
    const test::PointerState after = test::x11_pointer();
    if (c.glides_to) {
      EXPECT_NE(std::pair(after.x, after.y), *c.glides_to);
    }
    // An interrupted chord or click must still release what it pressed; a stuck Shift or button
    // would affect every later input on this display.
    EXPECT_EQ(after.mask & (test::SHIFT_DOWN_MASK | test::BUTTON1_DOWN_MASK), 0u)
        << "nothing is left held down";
  }
}

TEST(X11Capture, AWindowIsCapturedWithItsOwnPixelsWhileAnotherCoversIt) {
  PEMBLE_REQUIRE_DISPLAY();
  FakeLineClient line({"--size", "520x820"});
  ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }));
  const auto main = *listed("LINE");
  const auto directory = test::fresh_directory("pemble-x11");
  const auto screen = directory / "screen.png";
  const auto own = directory / "own.png";
  {
    // Reaches 10 pixels beyond the window on each side, and its scope ends before the uncovered
    // comparison below.
    test::X11Cover cover(main.x - 10, main.y - 10, main.width + 20, main.height + 20);
    std::this_thread::sleep_for(200ms);
    capture_screen_rect(main.x, main.y, main.width, main.height, screen);
    EXPECT_EQ(pixel_at(screen, 0, 0), (Rgb{0, 0, 0})) << "the cover is what the screen shows";
    capture_window(main, own);
    EXPECT_EQ(pixel_at(own, 0, 0), (Rgb{255, 0, 255}));
    EXPECT_EQ(pixel_at(own, 7, 7), (Rgb{255, 255, 255}));
    PIX* pix = pixRead(own.string().c_str());
    ASSERT_NE(pix, nullptr);
    // The image has the size in the record, so no window frame is included.
    EXPECT_EQ(pixGetWidth(pix), main.width);
    EXPECT_EQ(pixGetHeight(pix), main.height);
    pixDestroy(&pix);
  }
  // Uncovered, the same pixels as the screen's.
  std::this_thread::sleep_for(200ms);
  capture_window(main, own);
  capture_screen_rect(main.x, main.y, main.width, main.height, screen);
  // One point in the marker, one in the background just past it and one far inside the window, so
  // an offset between the two captures would show.
  for (const auto& [x, y] : {std::pair(0, 0), std::pair(7, 7), std::pair(300, 400)}) {
    EXPECT_EQ(pixel_at(own, x, y), pixel_at(screen, x, y)) << x << "," << y;
  }
  // Without a handle, the screen's rectangle.
  WindowRecord unnamed = main;
  // Only the copy loses its handle. The coordinates remain, and they are enough for a capture from
  // the screen.
  unnamed.handle.reset();
  EXPECT_NO_THROW(capture_window(unnamed, own));
  std::filesystem::remove_all(directory);
}

TEST(X11Capture, FillsTheOffScreenPartOfARectangleWithBlack) {
  PEMBLE_REQUIRE_DISPLAY();
  const auto directory = test::fresh_directory("pemble-x11");
  const auto shot = directory / "edge.png";
  // The first 30 columns and 20 rows lie off the screen, whose corner lands at (30, 20) in the
  // image. The image keeps its full 60 by 40, and its pixel (0, 0) is the screen's (-30, -20).
  capture_screen_rect(-30, -20, 60, 40, shot);
  PIX* pix = pixRead(shot.string().c_str());
  ASSERT_NE(pix, nullptr);
  EXPECT_EQ(pixGetWidth(pix), 60);
  EXPECT_EQ(pixGetHeight(pix), 40);
  // Three samples per pixel: colour without an alpha channel.
  EXPECT_EQ(pixGetSpp(pix), 3);
  pixDestroy(&pix);
  EXPECT_EQ(pixel_at(shot, 0, 0), (Rgb{0, 0, 0}));
  // A rectangle without width is an error, not an empty image.
  EXPECT_THROW(capture_screen_rect(0, 0, 0, 10, shot), PlatformError);
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace pemble
