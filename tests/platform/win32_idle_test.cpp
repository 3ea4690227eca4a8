// The Win32 idle time under Wine: SendInput's events count as input there, and the marker keeps
// them the program's own.

#ifdef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/facilities.h"
#include "platform/user_activity.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;

TEST(Win32IdleTime, SyntheticInputResetsItButNotTheUsersIdleTime) {
  ASSERT_TRUE(system_idle_seconds().has_value());
  std::this_thread::sleep_for(600ms);
  const double before = system_idle_seconds().value();
  EXPECT_GE(before, 0.5);

  auto activity = std::make_shared<UserActivity>(system_idle_seconds);
  OwnInputMarker input(make_input_facility(), activity);
  input.move_to(40, 40, 0);
  input.move_to(60, 50, 0);
  EXPECT_LT(system_idle_seconds().value(), 0.3) << "SendInput counts as input";
  std::this_thread::sleep_for(200ms);
  EXPECT_GE(activity->user_idle_seconds().value(), before + 0.15)
      << "the program's own moves are not the user's";
  activity->yield_to_input_after(activity->now() - 100ms);
  EXPECT_FALSE(activity->taken_over());
}

}  // namespace
}  // namespace pemble

#endif
