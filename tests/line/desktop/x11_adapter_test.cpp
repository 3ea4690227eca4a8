// LineWindowsAdapter with the real X11 facilities driving the fake LINE client: scan, open,
// capture, paste, send and close on real windows. Where the test says so, recognition is faked: the
// engine answers the row names the client draws, while the row grouping and the green-badge test
// run for real on the captured chat list; elsewhere Tesseract reads the names the client draws.

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "engine/monitor.h"
#include "line/chat_list.h"
#include "line/line_windows_client.h"
#include "platform/facilities.h"
#include "tools/fake_line_x11/fake_line_client.h"
#include "vision/images.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeLineClient;
using test::listed;

// An engine that "reads" the given names, one a row from the top of the chat list.
ChatListReader reading_rows(const std::vector<std::string>* names) {
  ChatListReader reader = default_chat_list_reader();
  reader.create_engine = [names]() -> ChatListReader::Engine {
    return [names](const std::filesystem::path&) {
      std::vector<ChatListReader::Line> lines;
      for (std::size_t row = 0; row < names->size(); ++row) {
        const double top = CONTACT_HEIGHT * static_cast<double>(row) + 20;
        lines.push_back({{{70, top}, {200, top}, {200, top + 20}, {70, top + 20}}, (*names)[row]});
      }
      return lines;
    };
  };
  return reader;
}

class X11AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY";
  }

  // With real recognition Tesseract reads the names the client draws, and the adapter's pauses are
  // shortened.
  LineWindowsAdapter make_adapter(bool real_recognition = false) {
    LineWindowsAdapterOptions options;
    if (real_recognition) {
      options.sleeper = test::shortened_pauses();
    } else {
      options.chat_list_reader = reading_rows(&rows);
    }
    return LineWindowsAdapter(cache.path(), std::move(options));
  }

  test::TempDir cache;
  std::vector<std::string> rows;
};

TEST_F(X11AdapterTest, ScansOpensCapturesSendsAndClosesOnRealWindows) {
  FakeLineClient line({"--size", "520x820", "--row", "Zed", "--row", "Amy:unread", "--row",
                       "Bob=Mom:unread", "--row", "Carol=-:unread", "--chat", "Stray"});
  rows = {"Zed", "Amy", "Bob", "Carol"};
  ASSERT_TRUE(eventually([] { return listed("LINE") && listed("Stray"); }));
  auto adapter = make_adapter();
  auto someone_else = make_clipboard_facility();
  someone_else->copy("user's own text");

  EXPECT_TRUE(adapter.main_window_exists());
  EXPECT_TRUE(adapter.close_other_chat_windows());
  EXPECT_TRUE(eventually([&] { return line.reported("closed Stray"); })) << line.all_reports();

  // The badges drawn by the client are found on the captured and cut chat list.
  EXPECT_EQ(adapter.unread_contacts(),
            (std::vector<UnreadContact>{{4, "Carol"}, {3, "Bob"}, {2, "Amy"}}));
  const Image list = Image::read_png(adapter.contact_list_path());
  EXPECT_EQ(list.width(), 520 - CHAT_LIST_LEFT_OFFSET);
  EXPECT_EQ(list.height(), 820 - CONTACT_TOP_OFFSET);

  ASSERT_TRUE(adapter.open_chat({2, "Amy"}));
  EXPECT_TRUE(line.reported("opened Amy"));
  const std::string shot = adapter.capture_visible_chat("Amy");
  const Image chat = Image::read_png(shot);
  EXPECT_EQ(chat.width(), 400);
  EXPECT_EQ(chat.height(), 600);
  EXPECT_EQ(chat.pixel(200, 300), (Rgb{250, 230, 40}));
  EXPECT_TRUE(eventually([&] { return line.count("scroll Amy down") == 34; }))
      << line.all_reports();
  EXPECT_EQ(adapter.release_chat_capture(shot), "discarded");

  EXPECT_TRUE(adapter.send_message("Amy", "你好 there"));
  EXPECT_TRUE(eventually([&] { return line.reported("sent Amy\t你好 there"); }))
      << line.all_reports();
  EXPECT_TRUE(eventually([&] { return someone_else->paste() == "user's own text"; }));
  EXPECT_TRUE(adapter.close_chat("Amy"));
  EXPECT_TRUE(eventually([&] { return line.reported("closed Amy") && !listed("Amy"); }))
      << line.all_reports();

  // Bob's row opens Mom's chat: it is closed again and nothing is sent.
  EXPECT_FALSE(adapter.open_chat({3, "Bob"}));
  EXPECT_TRUE(eventually([&] { return line.reported("closed Mom"); })) << line.all_reports();
  EXPECT_FALSE(adapter.send_message("Bob", "hello"));

  // Carol's row opens no window and nothing in the main window shows her chat: nothing is taken,
  // the main window is never closed, and the monitor learns that a chat may have been read.
  EXPECT_THROW(adapter.open_chat({4, "Carol"}), ChatIdentityError);
  EXPECT_FALSE(adapter.send_message("Carol", "hello"));
  EXPECT_TRUE(adapter.close_chat("Carol"));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(line.reported("closed LINE"));
  EXPECT_TRUE(listed("LINE"));
}

TEST_F(X11AdapterTest, TheNextContactIsOpenedWhereItsRowIsAfterAReplyMovedTheList) {
  // Answering a chat lifts it to the top, so the second row number of the scan goes stale: the
  // list is read again before the next chat is opened.
  FakeLineClient line({"--row", "Amy:unread", "--row", "Bob:unread", "--move-to-top"});
  ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }));
  auto adapter = make_adapter(/*real_recognition=*/true);

  const auto contacts = adapter.unread_contacts();
  ASSERT_EQ(contacts, (std::vector<UnreadContact>{{2, "Bob"}, {1, "Amy"}}));
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    if (i > 0) {
      EXPECT_TRUE(adapter.prepare_next_chat());
    }
    ASSERT_TRUE(adapter.open_chat(contacts[i])) << line.all_reports();
    EXPECT_TRUE(adapter.send_message(contacts[i].name, "for " + contacts[i].name));
    adapter.close_chat(contacts[i].name);
  }
  EXPECT_TRUE(eventually([&] {
    return line.reported("sent Bob\tfor Bob") && line.reported("sent Amy\tfor Amy");
  })) << line.all_reports();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(line.count("opened Bob"), 1) << line.all_reports();
  EXPECT_EQ(line.count("opened Amy"), 1) << line.all_reports();
  EXPECT_FALSE(line.reported("sent Bob\tfor Amy")) << line.all_reports();

  // Read meanwhile (the user opened it): the row is no longer unread, and nothing is clicked.
  line.command("receive Bob");
  ASSERT_TRUE(eventually([&] { return line.reported("received Bob"); }));
  ASSERT_EQ(adapter.unread_contacts(), (std::vector<UnreadContact>{{1, "Bob"}}));
  line.command("open Bob");
  ASSERT_TRUE(eventually([] { return listed("Bob").has_value(); }));
  adapter.close_other_chat_windows();
  ASSERT_TRUE(eventually([] { return !listed("Bob"); }));
  ASSERT_TRUE(adapter.prepare_next_chat());
  EXPECT_FALSE(adapter.open_chat({1, "Bob"}));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(line.count("opened Bob"), 2) << "only the user's own opening";
}

// The unread rows as users' screens show them: at display scales between 125 % and 200 % and in
// fonts other than the one the reading was tuned on, with an emoji in a name, a group's member count
// beside a "99+" badge, a name cut with "…", and grey previews and time labels. Each unread row
// matches its own target, and the read row is never reported.
TEST_F(X11AdapterTest, AtAnyScaleAndInOtherFontsEachUnreadRowMatchesItsTarget) {
  const std::vector<std::string> names = {"Amy", "週末爬山團",
                                          "Alexander Wangsworth-Smithson the Third", "陳 小姐"};
  std::vector<Target> targets;
  for (const std::string& name : names) {
    Target target;
    target.id = name;
    target.name = name;
    targets.push_back(target);
  }
  const struct {
    const char* scale;
    const char* font;
  } conditions[] = {{"1.25", "Noto Sans CJK TC"}, {"1.75", "WenQuanYi Zen Hei"},
                    {"2", "WenQuanYi Micro Hei"}};
  for (const auto& condition : conditions) {
    SCOPED_TRACE(std::string(condition.font) + " at " + condition.scale);
    FakeLineClient line({"--size", "480x470", "--scale", condition.scale, "--font", condition.font,
                         "--previews", "--row", "Amy 🌸:unread", "--row", "陳 小姐", "--row",
                         "週末爬山團 (23):unread:120", "--row",
                         "Alexander Wangsworth-Smithson the Third:unread:3"});
    ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }));
    LineWindowsAdapterOptions options;
    options.sleeper = test::shortened_pauses();
    options.chat_list_reader = default_chat_list_reader([&names] { return names; });
    LineWindowsAdapter adapter(cache.path(), std::move(options));

    std::vector<std::string> matched;
    for (const UnreadContact& contact : adapter.unread_contacts()) {
      const std::optional<Target> target = match_unread_target(contact, targets);
      matched.push_back(std::to_string(contact.index) + " " + (target ? target->name : "(" + contact.name + ")"));
    }
    EXPECT_EQ(matched, (std::vector<std::string>{"4 Alexander Wangsworth-Smithson the Third",
                                                 "3 週末爬山團", "1 Amy"}));
  }
}

}  // namespace
}  // namespace pemble
