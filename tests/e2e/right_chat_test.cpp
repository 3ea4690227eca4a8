// The monitor answers the right chats: the real MonitorController, the real LINE adapter over the
// X11 facilities with the real chat-list reading (Tesseract), the real AI client against the fake
// model server and a real database, driving the fake LINE client whose chat list reorders by latest
// activity, as LINE's does. Over several cycles with several unread targets, messages arriving
// while replies are under way, and the user's own unread contacts in between, every reply must
// reach its own target's chat and nothing else.

#ifdef PEMBLE_FAKE_LINE_X11  // the fake LINE client exists where LINE runs under X11

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/wire.h"
#include "catalog/catalog.h"
#include "common/temp_dir.h"
#include "e2e/fake_model_process.h"
#include "e2e/monitor_rig.h"
#include "engine/monitor.h"
#include "line/line_windows_client.h"
#include "storage/repositories.h"
#include "support/text.h"
#include "tools/fake_line_x11/fake_line_client.h"
#include "vision/images.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeLineClient;
using test::FakeModelProcess;
using test::listed;

constexpr const char* MOTHER = "媽媽";
// The display scale the fake LINE client draws its content at (150 %, the default of many laptops).
constexpr double LINE_CONTENT_SCALE = 1.5;

// One line "sent NAME<TAB>TEXT" of the fake client's report.
struct Sent {
  std::string chat;
  std::string text;
};

std::vector<Sent> sent_messages(const FakeLineClient& line) {
  std::vector<Sent> sent;
  for (const std::string& report : line.reports()) {
    if (!report.starts_with("sent ")) continue;
    const auto tab = report.find('\t');
    sent.push_back(
        {report.substr(5, tab - 5), tab == std::string::npos ? "" : report.substr(tab + 1)});
  }
  return sent;
}

// "回覆 7" -> "7": the fake model numbers its answers.
std::string answer_number(const std::string& text) {
  const auto space = text.rfind(' ');
  return space == std::string::npos ? "" : text.substr(space + 1);
}

// The text of one chat-completions message (a plain text or its text parts).
std::string message_text(const Json& message) {
  const Json& content = message.value("content", Json());
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  if (content.is_array()) {
    for (const Json& part : content) text += part.value("text", "");
  }
  return text;
}

class RightChatTest : public test::MonitorRigTest {
 protected:
  RightChatTest() : MonitorRigTest("pemble-right-chat") {}

  void SetUp() override {
    MonitorRigTest::SetUp();
    if (IsSkipped()) return;
    repository_->update_settings(quick_settings());
  }

  std::unique_ptr<MonitorController> make_monitor(const FakeModelProcess& model,
                                                  const std::string& key = "e2e-key") {
    auto line = std::make_shared<LineWindowsAdapter>(dir_ / "cache", adapter_options());
    return std::make_unique<MonitorController>(
        repository_, line, ai_client(model, key), MonitorOptions{.sleep = [this](double) {
          ++reply_delays_;
          if (on_reply_delay_) on_reply_delay_(reply_delays_);
        }});
  }

  // The monitor's own account of the run, for failure messages.
  std::string monitor_events() const {
    return logged_events([](const std::string& name) {
      return name.starts_with("cycle_") || name.starts_with("chat_open") ||
             name.starts_with("target_") || name.starts_with("unread_scan") ||
             name == "message_send_succeeded" || name.starts_with("open_chat") ||
             name.starts_with("owed_reply") || name.starts_with("reply_dropped") ||
             name.starts_with("next_chat");
    });
  }

  int reply_delays_ = 0;
  std::function<void(int)> on_reply_delay_;
};

TEST_F(RightChatTest, EveryReplyReachesItsTargetsChatOverCyclesOfAReorderingChatList) {
  // Top to bottom; LINE lifts a chat to the top whenever a message is sent or received in it.
  FakeLineClient line({"--size", "520x820", "--move-to-top", "--row", "王小明:unread", "--row",
                       std::string(MOTHER) + ":unread", "--row", "投資顧問 Kevin:unread", "--row",
                       "Zed", "--row", "佐藤 健太:unread", "--row", "Lisa Wong"});
  ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }, 10s));
  FakeModelProcess model({"--key", "e2e-key", "--summary", "訊息 {n}", "--reply", "回覆 {n}"});

  const std::vector<Target> targets = {add_target("王小明", 0), add_target("投資顧問 Kevin", 1),
                                       add_target("佐藤 健太", 2), add_target("Lisa Wong", 3)};
  auto monitor = make_monitor(model);
  ASSERT_TRUE(monitor->start(/*background=*/false))
      << monitor_snapshot_for_api(monitor->snapshot()).dump();

  const auto started = std::chrono::steady_clock::now();
  // Cycle 1 answers the three unread targets; while the second reply waits, Lisa Wong writes and
  // moves to the top, pushing every row down again.
  on_reply_delay_ = [&](int delay) {
    if (delay == 2) receive(line, "Lisa Wong");
  };
  monitor->run_cycle();
  on_reply_delay_ = nullptr;
  // Cycle 2 answers Lisa Wong. Then the user's mother and 佐藤 健太 write; cycle 3 answers him.
  monitor->run_cycle();
  receive(line, MOTHER);
  receive(line, "佐藤 健太");
  monitor->run_cycle();
  // Nothing unread of a target is left: a fourth cycle sends nothing.
  monitor->run_cycle();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "four cycles took " << seconds << " s\n";

  const std::string context = line.all_reports() + "\n" + monitor_events();
  const std::vector<Sent> sent = sent_messages(line);

  // Every reply went into the chat of the target it was recorded for, each exactly once, and every
  // recorded exchange was sent.
  std::map<std::string, std::vector<std::string>> sent_by_chat;
  for (const Sent& message : sent) sent_by_chat[message.chat].push_back(message.text);
  std::set<std::string> target_names;
  std::size_t recorded = 0;
  for (const Target& target : targets) {
    target_names.insert(target.name);
    std::vector<std::string> replies;
    for (const Message& message : repository_->list_messages(target.id)) {
      if (message.role == MessageRole::assistant) replies.push_back(message.content);
    }
    recorded += replies.size();
    EXPECT_EQ(sent_by_chat[target.name], replies) << target.name << "\n" << context;
    // The incoming summary and the reply of one exchange come from one answer of the model.
    const auto messages = repository_->list_messages(target.id);
    for (std::size_t i = 0; i + 1 < messages.size(); i += 2) {
      EXPECT_EQ(messages[i].role, MessageRole::scammer);
      EXPECT_EQ(answer_number(messages[i].content), answer_number(messages[i + 1].content));
    }
  }
  for (const Sent& message : sent) {
    EXPECT_TRUE(target_names.contains(message.chat)) << "a reply reached " << message.chat << "\n"
                                                     << context;
  }
  EXPECT_EQ(recorded, sent.size()) << context;

  // Each unread message of a target was answered: the three of the first scan, Lisa Wong's, and
  // 佐藤 健太's second one.
  EXPECT_EQ(sent_by_chat["王小明"].size(), 1u) << context;
  EXPECT_EQ(sent_by_chat["投資顧問 Kevin"].size(), 1u) << context;
  EXPECT_EQ(sent_by_chat["Lisa Wong"].size(), 1u) << context;
  EXPECT_EQ(sent_by_chat["佐藤 健太"].size(), 2u) << context;
  // The user's own chats were never even opened: opening one would mark the mother's message read.
  EXPECT_FALSE(line.reported(std::string("opened ") + MOTHER)) << context;
  EXPECT_FALSE(line.reported("opened Zed")) << context;

  // The model was asked once per reply, each time with the persona and the history of the target
  // that the reply was recorded and sent for.
  const std::vector<Json> asked = model.reply_requests();
  ASSERT_EQ(asked.size(), sent.size()) << context;
  for (const Target& target : targets) {
    const std::string persona = trim(repository_->get_base_persona_text(target.persona_id));
    std::set<std::string> own_replies;
    for (const Message& message : repository_->list_messages(target.id)) {
      if (message.role != MessageRole::assistant) continue;
      own_replies.insert(message.content);
      const std::size_t number = std::stoul(answer_number(message.content));
      ASSERT_GE(number, 1u);
      ASSERT_LE(number, asked.size());
      const Json& messages = asked[number - 1]["messages"];
      SCOPED_TRACE(target.name + " got answer " + std::to_string(number));
      EXPECT_NE(message_text(messages.at(1)).find(persona), std::string::npos);
      for (const Json& earlier : messages) {
        if (earlier.value("role", "") == "assistant") {
          EXPECT_TRUE(own_replies.contains(message_text(earlier))) << message_text(earlier);
        }
      }
    }
  }
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::waiting);
}

// The two ways LINE shows a chat: a window of its own, or inside the main window beside the list.
struct Layout {
  const char* name;
  std::vector<std::string> arguments;
};
const Layout LAYOUTS[] = {
    {"chat windows", {"--size", "520x820"}},
    {"chats inside the main window", {"--size", "1000x820", "--inline-chats"}},
};

TEST_F(RightChatTest, AListThatReordersBeforeTheClickOpensNobodyElsesChatInEitherLayout) {
  for (const Layout& layout : LAYOUTS) {
    SCOPED_TRACE(layout.name);
    // Between the scan and the double-click the user's mother writes: her row moves to the top,
    // where the scan had read the target's.
    std::vector<std::string> arguments = layout.arguments;
    for (const char* argument : {"--move-to-top", "--row", "王小明:unread", "--row", MOTHER,
                                 "--row", "Zed", "--lift-before-click", MOTHER})
      arguments.emplace_back(argument);
    FakeLineClient line(arguments);
    ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }, 10s));
    FakeModelProcess model({"--key", "e2e-key", "--reply", "回覆 {n}"});
    const Target target = add_target("王小明", 0);
    auto monitor = make_monitor(model);
    ASSERT_TRUE(monitor->start(false)) << monitor_snapshot_for_api(monitor->snapshot()).dump();

    monitor->run_cycle();
    monitor->run_cycle();

    const std::string context = line.all_reports() + "\n" + monitor_events();
    EXPECT_TRUE(line.reported(std::string("received ") + MOTHER)) << context;
    EXPECT_FALSE(line.reported(std::string("opened ") + MOTHER)) << context;
    const std::vector<Sent> sent = sent_messages(line);
    ASSERT_EQ(sent.size(), 1u) << context;
    EXPECT_EQ(sent[0].chat, "王小明") << context;
    EXPECT_EQ(repository_->list_messages(target.id).size(), 2u) << context;
    repository_->delete_target(target.id);
  }
}

// LINE as users' screens show it: drawn at the display's scale, with emoji and symbols in names, a
// name cut with "…", a group with its member count, a "99+" badge and a photo beside the open
// chat's name. Each target's unread message is answered in its own chat, in both layouts; the
// user's own unread chats, one of them a name that holds a target's, are never opened.
TEST_F(RightChatTest, AtTheDisplaysScaleEachTargetIsAnsweredInItsOwnChatInEitherLayout) {
  const double scale = LINE_CONTENT_SCALE;
  const std::string scale_text = std::to_string(scale);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } layouts[] = {
      {"chat windows", {"--size", "500x640"}},
      {"chats inside the main window", {"--size", "1000x640", "--inline-chats"}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(std::string(layout.name) + " at " + scale_text);
    std::vector<std::string> arguments = layout.arguments;
    for (const char* argument :
         {"--scale", scale_text.c_str(), "--previews", "--row", "Amy 🌸:unread", "--row",
          "媽媽:unread", "--row", "爬山團 (23):unread:120", "--row", "Zed", "--row",
          "Alexander Wangsworth-Smithson:unread:3", "--row", "Tina Leeds:unread"}) {
      arguments.emplace_back(argument);
    }
    FakeLineClient line(arguments);
    ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }, 10s));
    FakeModelProcess model({"--key", "e2e-key", "--reply", "回覆 {n}"});
    // As the user typed them: without the emoji, the group without its count, the whole name that
    // LINE cuts; "Lee" is in "Tina Leeds" only as part of a word.
    const std::vector<Target> targets = {add_target("Amy", 0), add_target("爬山團", 1),
                                         add_target("Alexander Wangsworth-Smithson", 2),
                                         add_target("Lee", 3)};
    auto monitor = make_monitor(model);
    ASSERT_TRUE(monitor->start(false)) << monitor_snapshot_for_api(monitor->snapshot()).dump();
    monitor->run_cycle();
    monitor->run_cycle();

    const std::string context = line.all_reports() + "\n" + monitor_events();
    std::map<std::string, int> sent_to;
    for (const Sent& message : sent_messages(line)) ++sent_to[message.chat];
    EXPECT_EQ(sent_to, (std::map<std::string, int>{{"Amy 🌸", 1},
                                                   {"爬山團 (23)", 1},
                                                   {"Alexander Wangsworth-Smithson", 1}}))
        << context;
    for (const Target& target : targets) {
      const std::size_t want = target.name == "Lee" ? 0u : 2u;
      EXPECT_EQ(repository_->list_messages(target.id).size(), want) << target.name << context;
      repository_->delete_target(target.id);
    }
    EXPECT_FALSE(line.reported(std::string("opened ") + MOTHER)) << context;
    EXPECT_FALSE(line.reported("opened Tina Leeds")) << context;
    EXPECT_FALSE(line.reported("opened Zed")) << context;
  }
}

TEST_F(RightChatTest, AModelThatFailsTwiceIsAskedAgainOnLaterCyclesUntilTheTargetIsAnswered) {
  FakeLineClient line({"--size", "520x820", "--move-to-top", "--row", "Zed", "--row",
                       "投資顧問 Kevin:unread", "--row", MOTHER});
  ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }, 10s));
  // Each failed exchange is two failed requests (the client tries twice).
  const std::filesystem::path script = dir_ / "script.json";
  {
    std::ofstream file(script);
    file << R"([{"status": 500}, {"status": 500}, {"status": 500}, {"status": 500}])";
  }
  FakeModelProcess model({"--key", "e2e-key", "--reply", "回覆 {n}", "--script", script.string()});
  const Target target = add_target("投資顧問 Kevin", 1);
  auto monitor = make_monitor(model);
  ASSERT_TRUE(monitor->start(false));

  monitor->run_cycle();
  // Opening the chat read it: LINE shows no unread mark any more, and the failure stays in view.
  std::optional<MonitorFailure> failure = monitor->snapshot().last_failure;
  ASSERT_TRUE(failure.has_value()) << monitor_events();
  EXPECT_EQ(failure->target, "投資顧問 Kevin");
  EXPECT_EQ(failure->message, "processing_failed: AI request failed");
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::waiting);
  monitor->run_cycle();
  EXPECT_TRUE(monitor->snapshot().last_failure.has_value());
  monitor->run_cycle();
  monitor->run_cycle();

  const std::string context = line.all_reports() + "\n" + monitor_events();
  const std::vector<Sent> sent = sent_messages(line);
  ASSERT_EQ(sent.size(), 1u) << context;
  EXPECT_EQ(sent[0].chat, "投資顧問 Kevin");
  EXPECT_EQ(repository_->list_messages(target.id).size(), 2u);
  EXPECT_EQ(monitor->snapshot().last_failure, std::nullopt) << context;
  EXPECT_EQ(model.reply_requests().size(), 5u);
  EXPECT_FALSE(line.reported(std::string("opened ") + MOTHER)) << context;
  EXPECT_FALSE(line.reported("opened Zed")) << context;
}

TEST_F(RightChatTest, NoCredentialRefusesTheStartAndATargetEndedDuringTheDelayGetsNoReply) {
  FakeLineClient line({"--size", "520x820", "--row", "王小明:unread", "--row", "Zed"});
  ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }, 10s));
  FakeModelProcess model({"--key", "e2e-key"});
  const Target target = add_target("王小明", 0);

  auto without_key = make_monitor(model, "");
  EXPECT_FALSE(without_key->start(false));
  // The hosted model, chosen without the build's key: the refusal does not ask to choose it.
  EXPECT_EQ(without_key->snapshot().status, MonitorStatus::ai_credential_required);
  EXPECT_EQ(without_key->snapshot().message, "hosted_model_unavailable");

  auto monitor = make_monitor(model);
  ASSERT_TRUE(monitor->start(false));
  on_reply_delay_ = [&](int) { repository_->end_target(target.id); };
  monitor->run_cycle();
  const std::string context = line.all_reports() + "\n" + monitor_events();
  EXPECT_TRUE(line.reported("opened 王小明")) << context;
  EXPECT_TRUE(sent_messages(line).empty()) << context;
  EXPECT_TRUE(eventually([&] { return line.reported("closed 王小明"); })) << context;
  EXPECT_TRUE(repository_->list_messages(target.id).empty());
}

TEST_F(RightChatTest, TheUsersImageIsOnTheClipboardAgainAfterASend) {
  FakeLineClient line({"--size", "520x820", "--row", "王小明:unread"});
  ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }, 10s));
  FakeModelProcess model({"--key", "e2e-key", "--reply", "回覆 {n}"});
  add_target("王小明", 0);
  // Another program owns the clipboard with an image, as when the user copied a picture.
  const std::filesystem::path png = dir_ / "copied.png";
  Image::filled(40, 30, {200, 30, 90}).write_png(png);
  const std::string image = test::read_file(png);
  auto user = make_clipboard_facility();
  user->restore({{{"image/png", 0, "image/png", 8, image}}});
  ASSERT_EQ(user->paste(), "") << "an image is not text";

  auto monitor = make_monitor(model);
  ASSERT_TRUE(monitor->start(false));
  monitor->run_cycle();
  ASSERT_EQ(sent_messages(line).size(), 1u) << line.all_reports() << monitor_events();
  EXPECT_EQ(sent_messages(line)[0].text, "回覆 1");

  auto reader = make_clipboard_facility();
  const ClipboardContents after = reader->save();
  std::optional<std::string> image_after;
  for (const auto& item : after.items) {
    if (item.format == "image/png") image_after = item.data;
  }
  ASSERT_TRUE(image_after.has_value());
  EXPECT_TRUE(*image_after == image) << image_after->size() << " of " << image.size() << " bytes";
  EXPECT_EQ(reader->paste(), "");
}

}  // namespace
}  // namespace pemble

#endif  // PEMBLE_FAKE_LINE_X11
