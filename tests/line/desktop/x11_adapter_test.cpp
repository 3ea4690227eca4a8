// LineWindowsAdapter with the real X11 facilities driving the fake LINE client: scan, open,
// capture, paste, send and close on real windows. Recognition is the one part faked: the engine
// answers the row names the client draws, while the row grouping and the green-badge test run for
// real on the captured chat list.

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "line/chat_list.h"
#include "line/desktop/fake_line_client.h"
#include "line/images.h"
#include "line/line_windows.h"
#include "line/platform/facilities.h"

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

  LineWindowsAdapter make_adapter() {
    LineWindowsAdapterOptions options;
    options.chat_list_reader = reading_rows(&rows);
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
  EXPECT_EQ(adapter.discard_chat_capture(shot), "discarded");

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

  // Carol's chat shows inside the main window, which is never closed.
  EXPECT_TRUE(adapter.open_chat({4, "Carol"}));
  EXPECT_TRUE(adapter.close_chat("Carol"));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(line.reported("closed LINE"));
  EXPECT_TRUE(listed("LINE"));
}

TEST_F(X11AdapterTest, ARowThatMovedAfterAReplyNeverGetsAnotherContactsReply) {
  // Answering a chat lifts it to the top, so the second row number of the scan goes stale.
  FakeLineClient line({"--row", "Amy:unread", "--row", "Bob:unread", "--move-to-top"});
  rows = {"Amy", "Bob"};
  ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }));
  auto adapter = make_adapter();

  const auto contacts = adapter.unread_contacts();
  ASSERT_EQ(contacts, (std::vector<UnreadContact>{{2, "Bob"}, {1, "Amy"}}));
  int sent = 0;
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    if (i > 0) {
      EXPECT_TRUE(adapter.prepare_next_chat());
    }
    if (!adapter.open_chat(contacts[i])) continue;
    if (adapter.send_message(contacts[i].name, "for " + contacts[i].name)) ++sent;
    adapter.close_chat(contacts[i].name);
  }
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(eventually([&] { return line.reported("sent Bob\tfor Bob"); })) << line.all_reports();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(line.reported("sent Bob\tfor Amy")) << line.all_reports();
  EXPECT_EQ(line.count("opened Bob"), 2) << line.all_reports();
}

}  // namespace
}  // namespace pemble
