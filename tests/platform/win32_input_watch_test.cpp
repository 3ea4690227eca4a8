// The Win32 input watch under Wine: the low-level hooks see the injected flag, the program's own
// SendInput events carry its mark, and another program's SendInput is the user's.

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/facilities.h"
#include "platform/user_activity.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* SECOND_PROGRAM_TEST =
    L"--gtest_filter=Win32InputWatch.DISABLED_SecondProgramPressesShift";

// This test program started again as a second program that only presses Shift through SendInput;
// true when it ran to its end.
bool run_second_program() {
  wchar_t path[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return false;
  std::wstring command = std::wstring(L"\"") + path + L"\" " + SECOND_PROGRAM_TEST +
                         L" --gtest_also_run_disabled_tests";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ended && code == 0;
}

INPUT shift(bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = VK_SHIFT;
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  return input;
}

TEST(Win32InputWatch, DISABLED_SecondProgramPressesShift) {
  INPUT inputs[] = {shift(true), shift(false)};
  ASSERT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
}

TEST(Win32InputWatch, TheInjectedFlagAndTheMarkTellTheProgramsOwnFromASecondProgramsSendInput) {
  ASSERT_TRUE(user_input_idle_seconds().has_value()) << "the hooks are in place";
  auto activity = std::make_shared<UserActivity>(system_idle_seconds, UserActivity::Clock{},
                                                 user_input_idle_seconds);
  OwnInputMarker input(make_input_facility(), activity);
  std::this_thread::sleep_for(500ms);
  const double before = activity->user_idle_seconds().value();
  EXPECT_GE(before, 0.45);

  // The program's own glide, click and keys: the desktop's idle time starts again, the user's not.
  activity->yield_to_input_after(activity->now());
  input.move_to(40, 40, 0);
  input.move_to(120, 90, 0.2);
  input.click(100, 80);
  input.hotkey({"shift", "home"});
  input.press("shift", 2);
  input.scroll(-120);
  EXPECT_LT(system_idle_seconds().value(), 0.3) << "SendInput counts as input";
  std::this_thread::sleep_for(200ms);
  EXPECT_GE(activity->user_idle_seconds().value(), before + 0.35);
  EXPECT_FALSE(activity->taken_over());

  // Another program's SendInput, injected as the program's is but without its mark, is the user's.
  ASSERT_TRUE(run_second_program());
  EXPECT_TRUE(activity->taken_over());
  EXPECT_THROW(input.move_to(60, 60, 0), UserTookOverError);

  // And so is unmarked SendInput of this program's (a remote-control tool inside it, say).
  std::this_thread::sleep_for(300ms);
  activity->yield_to_input_after(activity->now());
  INPUT inputs[] = {shift(true), shift(false)};
  ASSERT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(activity->taken_over());
}

}  // namespace
}  // namespace pemble

#endif
