// The desktop core's own rules, which both LINE adapters rely on.

#include "line/line_desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace pemble {
namespace {

using ::testing::ElementsAre;

// Each pair is a window title and a contact name. Case, spaces, emoji and surrounding symbols do
// not count, and a title cut with "…" matches the name it starts. "ee" fails against "Amanda Lee"
// because it is only part of a word.
TEST(SameWindowName, TheSameNameOrEitherContainsTheOtherAsWholeWords) {
  struct Case {
    const char* title;
    const char* name;
    bool same;
  };
  const Case cases[] = {
      {"Amy", "Amy", true},         {"Amy", "Amy see you", true}, {"Amy (2)", "Amy", true},
      {"amy", "Amy", true},         {"Bob", "Amy", false},        {"陳 小姐", "陳小姐", true},
      {"陳 小姐", "陳", false},     {"Amanda Lee", "ee", false},  {"Amanda Lee", "Lee", true},
      {"★小美★", "小美", true},     {"Amy 🌸", "Amy", true},      {"Alexander Wa…", "Alexander Wang", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " / " + c.name);
    EXPECT_EQ(same_window_name(c.title, c.name), c.same);
  }
}

TEST(CloseChatWindows, TriesEveryChatWindowOnceAndCountsAThrowAsAFailure) {
  const std::vector<WindowRecord> windows = {{1, "LINE", 0, 0, 800, 900},
                                             {2, "Amy", 0, 0, 400, 600},
                                             {3, "Bob", 0, 0, 400, 600},
                                             {4, "LINE", 0, 0, 10, 10}};
  // The second "LINE" window is only 10 by 10, yet it is passed over like the first: the title
  // decides, not the size.
  std::vector<std::string> closed;
  const auto close = [&](const WindowRecord& window) {
    closed.push_back(window.name);
    if (window.name == "Amy") throw std::runtime_error("gone");
    return true;
  };
  // Amy's throw makes the result false but does not end the loop, so Bob is still closed.
  EXPECT_FALSE(LineDesktop::close_chat_windows([&] { return windows; }, close));
  EXPECT_THAT(closed, ElementsAre("Amy", "Bob"));

  closed.clear();
  // Only Bob is listed here, so this call succeeds. In the next one the listing itself throws:
  // that gives false without a call to close, which is why the list below holds just one "Bob".
  EXPECT_TRUE(LineDesktop::close_chat_windows([&] { return std::vector{windows[2]}; }, close));
  EXPECT_FALSE(LineDesktop::close_chat_windows(
      []() -> std::vector<WindowRecord> { throw std::runtime_error("no display"); }, close));
  EXPECT_THAT(closed, ElementsAre("Bob"));
}

}  // namespace
}  // namespace pemble
