#include "platform/user_activity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pemble {
namespace {

using namespace std::chrono_literals;
using TimePoint = UserActivity::TimePoint;

// A desktop whose idle time counts every input event, as the platforms' do: the user's and the
// program's alike.
struct FakeDesk {
  // Well above zero, which leaves room to place input earlier than now, such as 30 s before it.
  TimePoint now = TimePoint(1000s);
  TimePoint last_input = TimePoint(0s);
  bool known = true;

  void pass(std::chrono::milliseconds time) { now += time; }
  void input() { last_input = now; }
  std::optional<double> idle() const {
    if (!known) return std::nullopt;
    return std::chrono::duration<double>(now - last_input).count();
  }
};

// Input whose every event lands on the desk.
class DeskInput final : public InputFacility {
 public:
  explicit DeskInput(FakeDesk& desk) : desk_(desk) {}
  bool fail = false;
  void move_to(int, int, double) override { event(); }
  void double_click() override { event(); }
  void click(int, int) override { event(); }
  void press(const std::string&, int) override { event(); }
  void hotkey(const std::vector<std::string>&) override { event(); }
  void scroll(int) override { event(); }

 private:
  void event() {
    // The event lands before the exception, so a refused injection has still reset the desk's idle
    // time.
    desk_.input();
    if (fail) throw PlatformError("input refused");
  }
  FakeDesk& desk_;
};

class UserActivityTest : public ::testing::Test {
 protected:
  // Both readers look at desk on each call, so assigning a new FakeDesk or changing its fields
  // takes effect at once.
  std::shared_ptr<UserActivity> activity = std::make_shared<UserActivity>(
      [this] { return desk.idle(); }, [this] { return desk.now; });
  FakeDesk desk;
  std::shared_ptr<DeskInput> inner = std::make_shared<DeskInput>(desk);
  // Has to follow inner and activity, because members are initialised in order of declaration and
  // it is built from both.
  OwnInputMarker input{inner, activity};
};

TEST_F(UserActivityTest, TheProgramsOwnEventsDoNotCountAsTheUsers) {
  desk.last_input = desk.now - 30s;  // the user's last touch, before the program started
  EXPECT_DOUBLE_EQ(activity->user_idle_seconds().value(), 30);

  // Every kind of injected event resets the desk's idle time, never the user's.
  input.click(1, 2);
  desk.pass(100ms);
  input.move_to(3, 4, 0.3);
  input.hotkey({"ctrl", "v"});
  input.press("enter");
  input.double_click();
  input.scroll(-120);
  desk.pass(400ms);
  EXPECT_DOUBLE_EQ(desk.idle().value(), 0.4);
  // No time passes during the injected events themselves, so the user's idle time is 30 + 0.1 +
  // 0.4 s.
  EXPECT_NEAR(activity->user_idle_seconds().value(), 30.5, 1e-9);

  // The platform may register an event a little after it was sent: still the program's.
  input.click(5, 6);
  desk.pass(50ms);
  desk.input();
  desk.pass(1s);
  // 30.5 s from before, plus 0.05 and 1 s: the reset 50 ms after the click is ascribed to the
  // program.
  EXPECT_NEAR(activity->user_idle_seconds().value(), 31.55, 1e-9);
}

TEST_F(UserActivityTest, TheUsersInputIsSeenBeforeAndAfterTheProgramsOwn) {
  struct Case {
    const char* name;
    std::chrono::milliseconds user_at;  // from the program's event; negative: before it
    double idle_after_one_second;
  };
  // Idle time is read 1 s after the program's event: 1 + 0.2 = 1.2, then 1 - 0.3 = 0.7, and in the
  // last case the old input still counts, 30 + 0.5 + 1 = 31.5.
  const Case cases[] = {
      {"just before the program's event", -200ms, 1.2},
      {"well after the program's event", 300ms, 0.7},
      {"within the slack after the program's event, taken for the program's", 50ms, 31.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desk = FakeDesk{};
    activity = std::make_shared<UserActivity>([this] { return desk.idle(); },
                                              [this] { return desk.now; });
    // The fixture's input still reports to the earlier activity object, so each case needs a
    // marker bound to the new one.
    OwnInputMarker marked(inner, activity);
    desk.last_input = desk.now - 30s;
    activity->observe();
    const TimePoint event_at = desk.now + 500ms;
    if (c.user_at < 0ms) {
      desk.now = event_at + c.user_at;
      desk.input();
      desk.now = event_at;
      marked.click(0, 0);
    } else {
      desk.now = event_at;
      marked.click(0, 0);
      desk.now = event_at + c.user_at;
      desk.input();
    }
    desk.now = event_at + 1s;
    EXPECT_NEAR(activity->user_idle_seconds().value(), c.idle_after_one_second, 1e-9);
  }
}

TEST_F(UserActivityTest, OnlyInputAfterTheYieldPointTakesOver) {
  desk.last_input = desk.now - 5s;
  EXPECT_FALSE(activity->taken_over()) << "no yield point yet";
  activity->yield_to_input_after(desk.now - 20s);
  EXPECT_TRUE(activity->taken_over()) << "the user touched it 5 s ago, inside the 20 s";
  EXPECT_THROW(activity->check_user_away(), UserTookOverError);

  // Moving the yield point to the present leaves the touch of 5 s ago behind it, which clears the
  // takeover.
  activity->yield_to_input_after(desk.now);
  EXPECT_FALSE(activity->taken_over());
  input.click(0, 0);
  desk.pass(2s);
  EXPECT_NO_THROW(activity->check_user_away()) << "the program's own click";
  desk.input();
  EXPECT_TRUE(activity->taken_over());
  try {
    activity->check_user_away();
    FAIL() << "no error";
  } catch (const UserTookOverError& error) {
    EXPECT_STREQ(error.what(), "user_took_over");
  }
}

TEST_F(UserActivityTest, APlatformThatCannotTellNeverHoldsTheProgramBack) {
  desk.known = false;
  EXPECT_EQ(activity->user_idle_seconds(), std::nullopt);
  activity->yield_to_input_after(desk.now);
  desk.input();
  // Without an idle time no takeover can be established, so the input just made has no effect.
  EXPECT_FALSE(activity->taken_over());

  // Known again after the program's own input only: the user's input is no older than that.
  input.click(0, 0);
  desk.known = true;
  desk.pass(3s);
  EXPECT_NEAR(activity->user_idle_seconds().value(), 3, 1e-9);
  EXPECT_FALSE(activity->taken_over()) << "nothing of the user's was seen";

  // A reader that throws is a platform that cannot tell.
  UserActivity throwing([]() -> std::optional<double> { throw std::runtime_error("gone"); });
  EXPECT_EQ(throwing.user_idle_seconds(), std::nullopt);
}

TEST_F(UserActivityTest, AFailedInjectionStillCountsAsTheProgramsOwn) {
  desk.last_input = desk.now - 30s;
  inner->fail = true;
  EXPECT_THROW(input.press("enter"), PlatformError);
  desk.pass(1s);
  // 30 + 1 s: had the failed key press not been marked as the program's own, the reading would be
  // 1 s.
  EXPECT_NEAR(activity->user_idle_seconds().value(), 31, 1e-9);
}

// A glide of several steps, each its own event on the desk, as the platforms' facilities inject
// them: the check before each may end it.
class SteppedInput final : public InputFacility {
 public:
  explicit SteppedInput(FakeDesk& desk) : desk_(desk) {}
  std::function<void(int step)> between;  // after each step: the user may touch the desk
  int steps_sent = 0;
  void move_to(int, int, double) override {
    for (int step = 1; step <= 10; ++step) {
      before_event();
      desk_.input();
      ++steps_sent;
      desk_.pass(10ms);
      if (between) between(step);
    }
  }
  void double_click() override {}
  void click(int, int) override {}
  void press(const std::string&, int) override {}
  void hotkey(const std::vector<std::string>&) override {}
  void scroll(int) override {}

 private:
  FakeDesk& desk_;
};

TEST_F(UserActivityTest, EachEventOfAGlideIsCheckedAndTheProgramsOwnStepsNeverStopIt) {
  auto stepped = std::make_shared<SteppedInput>(desk);
  OwnInputMarker glide(stepped, activity);
  desk.last_input = desk.now - 30s;
  activity->yield_to_input_after(desk.now);
  glide.move_to(0, 0, 0.1);
  EXPECT_EQ(stepped->steps_sent, 10) << "the glide's own steps are the program's";

  // The user's input comes in the middle: the next step is not sent.
  stepped->steps_sent = 0;
  stepped->between = [this](int step) {
    if (step == 4) {
      desk.pass(150ms);
      desk.input();
    }
  };
  EXPECT_THROW(glide.move_to(0, 0, 0.1), UserTookOverError);
  EXPECT_EQ(stepped->steps_sent, 4);
}

TEST_F(UserActivityTest, AWatchThatTellsTheUsersInputApartIsTakenAsItIsAndTheIdleTimeServesWithout) {
  std::optional<double> watched = 12;
  UserActivity told([this] { return desk.idle(); }, [this] { return desk.now; },
                    [&] { return watched; });
  // The desk's idle time says someone just typed; the watch knows it was the program.
  desk.input();
  EXPECT_DOUBLE_EQ(told.user_idle_seconds().value(), 12);
  told.yield_to_input_after(desk.now - 10s);
  EXPECT_FALSE(told.taken_over());
  // A user's event right after the program's own, within the slack the idle time needs, is seen.
  watched = 0.02;
  EXPECT_TRUE(told.taken_over());

  // A watch that cannot tell leaves the idle time and the program's own events to decide.
  watched.reset();
  desk.pass(5s);
  EXPECT_NEAR(told.user_idle_seconds().value(), 5, 1e-9);
}

}  // namespace
}  // namespace pemble
