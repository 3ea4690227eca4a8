// The monitor yields to the person at the computer: the real MonitorController, LINE adapter, X11
// facilities, idle time and chat-list reading drive the fake LINE client on the test rig's display,
// while a scripted user (another X client) moves the pointer or types. No click, key or activation
// of the program's may start while the scripted user is busy.

#ifdef PEMBLE_FAKE_LINE_X11

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
  void clear() {
    std::lock_guard lock(mutex_);
    actions_.clear();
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

// The platform's input, noting every action before it is sent. Its events are checked one by one
// as the platform's own facility's are (the check handed to it reaches the platform's facility).
class NotedInput final : public InputFacility {
 public:
  // Told of each action as it begins and once it has gone out (or was stopped).
  using Hook = std::function<void(const std::string& what)>;

  explicit NotedInput(std::shared_ptr<ActionLog> log)
      : log_(std::move(log)), inner_(make_input_facility()) {
    inner_->set_before_each_event([this] { before_event(); });
  }
  void move_to(int x, int y, double seconds) override {
    run("move", [&] { inner_->move_to(x, y, seconds); });
  }
  void double_click() override {
    run("double_click", [&] { inner_->double_click(); });
  }
  void click(int x, int y) override {
    run("click", [&] { inner_->click(x, y); });
  }
  void press(const std::string& key, int presses) override {
    run("press " + key, [&] { inner_->press(key, presses); });
  }
  void hotkey(const std::vector<std::string>& keys) override {
    std::string joined;
    for (const auto& key : keys) joined += (joined.empty() ? "" : "+") + key;
    run("hotkey " + joined, [&] { inner_->hotkey(keys); });
  }
  void scroll(int amount) override {
    run("scroll", [&] { inner_->scroll(amount); });
  }

  Hook on_begin;
  Hook on_end;

 private:
  template <typename Send>
  void run(const std::string& what, Send&& send) {
    log_->note(what);
    if (on_begin) on_begin(what);
    try {
      send();
    } catch (const UserTookOverError&) {
      log_->note("stopped " + what);
      throw;
    }
    if (on_end) on_end(what);
  }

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
    options.mouse = input_;
    options.activator = [log = actions_](const WindowRecord& window) {
      log->note("activate " + window.name);
      return activate_window(window);
    };
    options.user_activity = activity_;
    auto line = std::make_shared<LineWindowsAdapter>(dir_ / "cache", std::move(options));
    return std::make_unique<MonitorController>(
        repository_, line, ai_client(model),
        MonitorOptions{.sleep = [this](double) {
                         if (on_reply_delay_) on_reply_delay_();
                       },
                       .user_activity = activity_});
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

  std::shared_ptr<UserActivity> activity_ = std::make_shared<UserActivity>(
      system_idle_seconds, UserActivity::Clock{}, user_input_idle_seconds);
  std::shared_ptr<ActionLog> actions_ = std::make_shared<ActionLog>();
  std::shared_ptr<NotedInput> input_ = std::make_shared<NotedInput>(actions_);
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
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::waiting_for_user_idle) << context(line);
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
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::user_took_over) << context(line);
  EXPECT_TRUE(eventually([&] { return line.reported(std::string("closed ") + TARGET); }))
      << context(line);
  // Still typing: the owed reply waits, and the page still says why it was let go.
  EXPECT_FALSE(monitor->run_cycle());
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::user_took_over) << context(line);
  EXPECT_NE(logged_events([](const std::string& name) { return name == "cycle_deferred"; }), "")
      << context(line);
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

TEST_F(YieldTest, CyclesWithNothingToDoLeaveLineExactlyWhereItIs) {
  FakeLineClient line({"--size", "520x820", "--row", TARGET, "--row", "Zed"});
  ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }, 10s));
  FakeModelProcess model({"--key", "e2e-key", "--reply", "回覆 {n}"});
  auto monitor = make_monitor(model, 1);
  ASSERT_TRUE(monitor->start(false));
  ASSERT_TRUE(wait_until_idle(1));
  // Nobody knows where the list stands at first: the first cycle scrolls it to its top.
  EXPECT_FALSE(monitor->run_cycle()) << context(line);
  EXPECT_EQ(actions_->count("activate LINE"), 1u) << context(line);

  // Twenty cycles with nothing unread: no activation, no key, no pointer event at all.
  actions_->clear();
  for (int cycle = 0; cycle < 20; ++cycle) EXPECT_FALSE(monitor->run_cycle()) << cycle;
  EXPECT_EQ(joined([&] {
              std::vector<std::string> all;
              for (const auto& action : actions_->actions()) all.push_back(action.what);
              return all;
            }()),
            "")
      << context(line);

  // The list read where it stands still finds work, and only then is LINE brought forward.
  receive(line, TARGET);
  EXPECT_TRUE(monitor->run_cycle()) << context(line);
  EXPECT_EQ(sent(line).size(), 1u) << context(line);
  ASSERT_FALSE(actions_->actions().empty());
  EXPECT_EQ(actions_->actions().front().what, "activate LINE") << context(line);
}

TEST_F(YieldTest, OneEventOfTheUsersInTheMiddleOfTheProgramsOwnInputLetsTheChatGoUntilLater) {
  struct Case {
    const char* name;
    std::string action;  // the program's action around which the user's single event falls
    int nth;             // which of those actions (1 = the first)
    bool after;          // the event lands once the action has gone out, else during it
    std::vector<std::string> user;
  };
  const Case cases[] = {
      // The glide to the chat's middle before its screenshot lasts 0.2 s.
      {"a pointer move during a glide", "move", 3, false,
       {"--seconds", "5", "--after", "0.05", "--events", "1", "--pointer"}},
      {"a key as the scroll to the chat's bottom begins", "scroll", 1, false,
       {"--seconds", "5", "--events", "1", "--keys"}},
      {"a key between the click into the input and the paste", "click", 2, true,
       {"--seconds", "5", "--events", "1", "--keys"}},
  };
  FakeModelProcess model({"--key", "e2e-key", "--reply", "回覆 {n}"});
  auto clipboard = make_clipboard_facility();
  auto monitor = make_monitor(model, 1);
  std::size_t answered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLineClient line({"--size", "520x820", "--row", std::string(TARGET) + ":unread", "--row",
                         "Zed"});
    ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }, 10s));
    clipboard->copy("the user's own words");
    ASSERT_TRUE(monitor->start(false));
    ASSERT_TRUE(wait_until_idle(1));
    actions_->clear();

    std::optional<ScriptedUser> user;
    int seen = 0;
    std::size_t noted_before = 0;  // the program's actions noted when the user's event went out
    auto touch = [&](const std::string& what) {
      if (what != c.action || ++seen != c.nth || user) return;
      noted_before = actions_->actions().size();
      user.emplace(c.user);
      // A key has landed before the next event goes out; the pointer's move lands mid-glide.
      if (c.action != "move") user->wait();
    };
    (c.after ? input_->on_end : input_->on_begin) = touch;
    EXPECT_FALSE(monitor->run_cycle()) << context(line);
    input_->on_begin = input_->on_end = nullptr;
    ASSERT_TRUE(user.has_value()) << context(line);
    user->wait();

    EXPECT_EQ(monitor->snapshot().status, MonitorStatus::user_took_over) << context(line);
    EXPECT_TRUE(eventually([&] { return line.reported(std::string("closed ") + TARGET); }))
        << context(line);
    // The program's input stopped at its next event: nothing was typed or clicked after.
    const auto actions = actions_->actions();
    for (std::size_t i = noted_before; i < actions.size(); ++i) {
      EXPECT_TRUE(actions[i].what.starts_with("stopped ")) << actions[i].what << context(line);
    }
    EXPECT_EQ(actions_->count("hotkey ctrl+v"), 0u) << context(line);
    EXPECT_TRUE(sent(line).empty()) << context(line);
    EXPECT_EQ(clipboard->paste(), "the user's own words");

    // Answered once, at a later cycle once the user is away again.
    ASSERT_TRUE(wait_until_idle(1));
    EXPECT_TRUE(monitor->run_cycle()) << context(line);
    EXPECT_EQ(sent(line).size(), 1u) << context(line);
    EXPECT_EQ(clipboard->paste(), "the user's own words");
    answered += 2;
    EXPECT_EQ(repository_->list_messages(repository_->list_monitor_targets().at(0).id).size(),
              answered);
    monitor->stop();
  }
}

}  // namespace
}  // namespace pemble

#endif  // PEMBLE_FAKE_LINE_X11
