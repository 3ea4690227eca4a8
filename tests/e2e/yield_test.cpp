// The monitor yields to the person at the computer: the real MonitorController, LINE adapter, X11
// facilities, idle time and chat-list reading drive the fake LINE client on the test rig's display,
// while a scripted user (another X client) moves the pointer or types. No click, key or activation
// of the program's may start while the scripted user is busy.

#ifdef PEMBLE_FAKE_LINE_X11

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fake_model_process.h"
#include "e2e/monitor_rig.h"
#include "engine/monitor.h"
#include "line/chat_list_reader.h"
#include "line/line_windows_client.h"
#include "platform/user_activity.h"
#include "storage/repositories.h"
#include "tools/fake_line_x11/fake_line_client.h"
#include "tools/scripted_user/scripted_user_process.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::eventually;
using test::FakeLineClient;
using test::FakeModelProcess;
using test::listed;
using test::ScriptedUser;

constexpr const char* TARGET = "王小明";
// The scripted user's first event lands this long after it was started at most.
constexpr auto USER_START = 300ms;

// When each of the program's own desktop actions began: activations, glides, clicks and keys.
class ActionLog {
 public:
  struct Action {
    Clock::time_point at;
    std::string what;
  };
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    actions_.push_back({Clock::now(), std::move(what)});
  }
  std::vector<Action> actions() const {
    std::lock_guard lock(mutex_);
    return actions_;
  }
  // The actions that began while the user was busy.
  std::vector<std::string> during(const ScriptedUser& user) const {
    std::vector<std::string> out;
    for (const Action& action : actions()) {
      if (action.at > user.started() + USER_START && action.at < user.ended()) {
        out.push_back(action.what);
      }
    }
    return out;
  }
  std::size_t count(const std::string& what) const {
    std::size_t n = 0;
    for (const Action& action : actions()) n += action.what == what ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Action> actions_;
};

// The platform's input, noting every action before it is sent.
class NotedInput final : public InputFacility {
 public:
  explicit NotedInput(std::shared_ptr<ActionLog> log)
      : log_(std::move(log)), inner_(make_input_facility()) {}
  void move_to(int x, int y, double seconds) override {
    log_->note("move");
    inner_->move_to(x, y, seconds);
  }
  void double_click() override {
    log_->note("double_click");
    inner_->double_click();
  }
  void click(int x, int y) override {
    log_->note("click");
    inner_->click(x, y);
  }
  void press(const std::string& key, int presses) override {
    log_->note("press " + key);
    inner_->press(key, presses);
  }
  void hotkey(const std::vector<std::string>& keys) override {
    std::string joined;
    for (const auto& key : keys) joined += (joined.empty() ? "" : "+") + key;
    log_->note("hotkey " + joined);
    inner_->hotkey(keys);
  }
  void scroll(int amount) override {
    log_->note("scroll");
    inner_->scroll(amount);
  }

 private:
  std::shared_ptr<ActionLog> log_;
  std::unique_ptr<InputFacility> inner_;
};

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += item + "\n";
  return out;
}

class YieldTest : public test::MonitorRigTest {
 protected:
  YieldTest() : MonitorRigTest("pemble-yield") {}

  void SetUp() override {
    MonitorRigTest::SetUp();
    if (IsSkipped()) return;
    if (!system_idle_seconds()) GTEST_SKIP() << "the display tells no idle time";
  }

  std::unique_ptr<MonitorController> make_monitor(const FakeModelProcess& model,
                                                  std::int64_t idle_seconds) {
    SettingsValues settings = quick_settings();
    settings.idle_seconds_before_acting = idle_seconds;
    repository_->update_settings(settings);
    add_target(TARGET, 0);

    LineWindowsAdapterOptions options;
    options.sleeper = test::shortened_pauses();
    options.chat_list_reader = default_chat_list_reader([] { return std::vector<std::string>{}; });
    options.mouse = std::make_shared<NotedInput>(actions_);
    options.activator = [log = actions_](const WindowRecord& window) {
      log->note("activate " + window.name);
      return activate_window(window);
    };
    options.user_activity = activity_;
    auto line = std::make_shared<LineWindowsAdapter>(dir_ / "cache", std::move(options));
    return std::make_unique<MonitorController>(
        repository_, line, ai_client(model),
        [this](double) {
          if (on_reply_delay_) on_reply_delay_();
        },
        true, false, std::function<void()>{}, activity_);
  }

  // Nobody has touched mouse or keyboard for `seconds`.
  bool wait_until_idle(double seconds) {
    return eventually([&] { return activity_->user_idle_seconds().value_or(0) >= seconds; }, 15s);
  }

  std::string context(const FakeLineClient& line) const {
    const std::string events = logged_events([](const std::string& name) {
      return name.starts_with("cycle_") || name.starts_with("chat_") || name == "user_took_over" ||
             name.starts_with("target_") || name.starts_with("message_send") ||
             name.starts_with("owed_reply");
    });
    std::string actions;
    for (const auto& action : actions_->actions()) actions += action.what + "\n";
    return line.all_reports() + "\n" + events + "\n" + actions;
  }

  std::vector<std::string> sent(const FakeLineClient& line) const {
    std::vector<std::string> out;
    for (const std::string& report : line.reports()) {
      if (report.starts_with("sent ")) out.push_back(report);
    }
    return out;
  }

  std::shared_ptr<UserActivity> activity_ = std::make_shared<UserActivity>(system_idle_seconds);
  std::shared_ptr<ActionLog> actions_ = std::make_shared<ActionLog>();
  std::function<void()> on_reply_delay_;
};

TEST_F(YieldTest, WhileTheUserMovesThePointerNothingIsClickedAndTheChatIsAnsweredOnceTheyStop) {
  FakeLineClient line({"--size", "520x820", "--row", std::string(TARGET) + ":unread", "--row",
                       "Zed"});
  ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }, 10s));
  FakeModelProcess model({"--key", "e2e-key", "--reply", "回覆 {n}"});
  auto monitor = make_monitor(model, 2);
  ASSERT_TRUE(monitor->start(false));

  ScriptedUser user({"--seconds", "60", "--pointer"});
  ASSERT_TRUE(user.running());
  std::this_thread::sleep_for(USER_START + 200ms);
  EXPECT_FALSE(monitor->run_cycle());
  EXPECT_EQ(monitor->snapshot().status, "waiting_for_user_idle") << context(line);
  user.stop();

  EXPECT_EQ(joined(actions_->during(user)), "") << context(line);
  EXPECT_FALSE(line.reported(std::string("opened ") + TARGET)) << context(line);

  // The user has stopped: once two seconds have passed without input, the chat is answered.
  ASSERT_TRUE(wait_until_idle(2));
  EXPECT_TRUE(monitor->run_cycle()) << context(line);
  EXPECT_EQ(sent(line), std::vector<std::string>{std::string("sent ") + TARGET + "\t回覆 1"})
      << context(line);
}

TEST_F(YieldTest, TypingMidChatStopsItBeforeThePasteGivesTheClipboardBackAndItIsAnsweredLater) {
  FakeLineClient line({"--size", "520x820", "--row", std::string(TARGET) + ":unread", "--row",
                       "Zed"});
  ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }, 10s));
  FakeModelProcess model({"--key", "e2e-key", "--reply", "回覆 {n}"});
  auto clipboard = make_clipboard_facility();
  clipboard->copy("the user's own words");
  auto monitor = make_monitor(model, 1);
  ASSERT_TRUE(monitor->start(false));
  ASSERT_TRUE(wait_until_idle(1));

  // The user starts typing while the reply waits for its moment.
  std::optional<ScriptedUser> user;
  on_reply_delay_ = [&] {
    user.emplace(std::vector<std::string>{"--seconds", "60", "--keys"});
    std::this_thread::sleep_for(USER_START + 200ms);
  };
  EXPECT_FALSE(monitor->run_cycle());
  on_reply_delay_ = nullptr;
  ASSERT_TRUE(user && user->running());
  EXPECT_EQ(monitor->snapshot().status, "user_took_over") << context(line);
  EXPECT_TRUE(eventually([&] { return line.reported(std::string("closed ") + TARGET); }))
      << context(line);
  // Still typing: the owed reply waits.
  EXPECT_FALSE(monitor->run_cycle());
  EXPECT_EQ(monitor->snapshot().status, "waiting_for_user_idle") << context(line);
  user->stop();

  EXPECT_EQ(joined(actions_->during(*user)), "") << context(line);
  EXPECT_EQ(actions_->count("hotkey ctrl+v"), 0u) << context(line);
  EXPECT_TRUE(sent(line).empty()) << context(line);
  EXPECT_EQ(clipboard->paste(), "the user's own words");

  // Answered at a later cycle once the user is away; the clipboard is theirs again after it.
  ASSERT_TRUE(wait_until_idle(1));
  EXPECT_TRUE(monitor->run_cycle()) << context(line);
  ASSERT_EQ(sent(line).size(), 1u) << context(line);
  EXPECT_TRUE(sent(line)[0].starts_with(std::string("sent ") + TARGET + "\t回覆 ")) << sent(line)[0];
  EXPECT_EQ(repository_->list_messages(repository_->list_monitor_targets().at(0).id).size(), 2u);
  EXPECT_EQ(actions_->count("hotkey ctrl+v"), 1u);
  EXPECT_EQ(clipboard->paste(), "the user's own words");
}

}  // namespace
}  // namespace pemble

#endif  // PEMBLE_FAKE_LINE_X11
