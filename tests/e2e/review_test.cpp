// Review mode on the rig: the real MonitorController, the real LINE adapter over the X11 facilities
// with the real chat-list reading, the real AI client against the fake model server, the real
// management API over a real database, driving the fake LINE client. Replies wait as drafts; only
// what the user approves (as edited) reaches the target's chat, and only then is it recorded.

#ifdef PEMBLE_FAKE_LINE_X11  // the fake LINE client exists where LINE runs under X11

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/wire.h"
#include "e2e/fake_model_process.h"
#include "e2e/monitor_rig.h"
#include "engine/monitor.h"
#include "line/line_windows_client.h"
#include "storage/repositories.h"
#include "tools/fake_line_x11/fake_line_client.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeLineClient;
using test::FakeModelProcess;
using test::listed;

constexpr const char* TOKEN = "review-rig-token";

struct Answer {
  int status = 0;
  Json json;
  std::string body;
};

// The lines "sent NAME<TAB>TEXT" of the fake client's report, as "NAME: TEXT".
std::vector<std::string> sent_messages(const FakeLineClient& line) {
  std::vector<std::string> sent;
  for (const std::string& report : line.reports()) {
    if (!report.starts_with("sent ")) continue;
    std::string text = report.substr(5);
    if (const auto tab = text.find('\t'); tab != std::string::npos) text.replace(tab, 1, ": ");
    sent.push_back(text);
  }
  return sent;
}

class ReviewRigTest : public test::MonitorRigTest {
 protected:
  ReviewRigTest() : MonitorRigTest("pemble-review-rig") {}

  void SetUp() override {
    MonitorRigTest::SetUp();
    if (IsSkipped()) return;
    open_api();
    SettingsValues settings = quick_settings();
    settings.reply_mode = ReplyMode::review;
    repository_->update_settings(settings);
  }

  void open_api() {
    app_ = create_app(database_, nullptr, std::nullopt, nullptr, nullptr, nullptr,
                      std::string(TOKEN));
  }

  // A restart over the same file: the database, the API and (once a model runs) the monitor, as a
  // start of the program builds them.
  void restart_program() {
    monitor_.reset();
    app_.reset();
    repository_.reset();
    open_database();
    open_api();
  }

  void start_monitor(const FakeModelProcess& model) {
    auto line = std::make_shared<LineWindowsAdapter>(dir_ / "cache", adapter_options());
    monitor_ = std::make_unique<MonitorController>(repository_, line, ai_client(model),
                                                   MonitorOptions{.sleep = [](double) {}});
    ASSERT_TRUE(monitor_->start(/*background=*/false))
        << monitor_snapshot_for_api(monitor_->snapshot()).dump();
  }

  Answer call(const std::string& method, const std::string& path,
              const std::optional<Json>& body = std::nullopt) {
    ApiRequest request;
    request.method = method;
    request.path = path;
    request.raw_path = path;
    request.headers = {{"Host", "127.0.0.1:8891"}, {"Authorization", std::string("Bearer ") + TOKEN}};
    if (body) {
      request.body = body->dump();
      request.has_body = true;
      request.headers.emplace_back("Content-Type", "application/json");
      request.headers.emplace_back("Content-Length", std::to_string(request.body.size()));
    }
    const ApiResponse response = app_->handle(request);
    Answer answer{response.status, Json::parse(response.body, nullptr, false), response.body};
    if (answer.json.is_discarded()) answer.json = nullptr;
    return answer;
  }

  // The listed drafts of one target's name, newest first.
  std::vector<Json> drafts_of(const std::string& name) {
    std::vector<Json> found;
    const Answer list = call("GET", "/api/drafts");
    EXPECT_EQ(list.status, 200) << list.body;
    for (const Json& draft : list.json["drafts"]) {
      if (draft["targetName"] == name) found.push_back(draft);
    }
    std::sort(found.begin(), found.end(),
              [](const Json& a, const Json& b) { return a["id"].get<int>() > b["id"].get<int>(); });
    return found;
  }

  Answer approve(const Json& draft, const std::optional<std::string>& text = std::nullopt) {
    return call("POST", "/api/drafts/" + draft["id"].dump() + "/approve",
                text ? Json{{"text", *text}} : Json::object());
  }

  std::string context(const FakeLineClient& line) const {
    return line.all_reports() + "\n" + logged_events([](const std::string& name) {
             return name.find("draft") != std::string::npos || name.starts_with("chat_open") ||
                    name.starts_with("target_") || name == "message_send_succeeded";
           });
  }

  std::shared_ptr<ApiApplication> app_;
  std::unique_ptr<MonitorController> monitor_;
};

TEST_F(ReviewRigTest, AMessageBecomesADraftAndOnlyTheApprovedEditReachesTheChat) {
  FakeLineClient line({"--size", "520x820", "--move-to-top", "--row", "王小明:unread", "--row",
                       "Zed", "--row", "Lisa Wong"});
  ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }, 10s));
  FakeModelProcess model({"--key", "e2e-key", "--summary", "訊息 {n}", "--reply", "回覆 {n}"});
  const Target wang = add_target("王小明", 0);
  add_target("Lisa Wong", 1);
  start_monitor(model);
  EXPECT_TRUE(monitor_->snapshot().test_mode);

  monitor_->run_cycle();
  // The chat was opened, read and closed again; nothing was pasted and nothing recorded.
  EXPECT_TRUE(eventually([&] { return line.reported("closed 王小明"); })) << context(line);
  EXPECT_TRUE(sent_messages(line).empty()) << context(line);
  EXPECT_TRUE(repository_->list_messages(wang.id).empty());
  std::vector<Json> drafts = drafts_of("王小明");
  ASSERT_EQ(drafts.size(), 1u) << context(line);
  const Json draft = drafts[0];
  EXPECT_EQ(draft["status"], "pending");
  EXPECT_EQ(draft["incomingSummary"], "訊息 1");
  EXPECT_EQ(draft["proposedReply"], "回覆 1");
  EXPECT_EQ(call("GET", "/api/drafts").json["pendingCount"], 1);
  const std::string screenshot = "/api/drafts/" + draft["id"].dump() + "/screenshot";
  const Answer picture = call("GET", screenshot);
  EXPECT_EQ(picture.status, 200);
  EXPECT_TRUE(picture.body.starts_with("\x89PNG")) << "the chat as the model saw it";

  // A cycle without news sends nothing while the draft waits.
  monitor_->run_cycle();
  EXPECT_TRUE(sent_messages(line).empty()) << context(line);

  // An edit with a way out of the chat is refused and changes nothing.
  const Answer refused = approve(draft, "加我 LINE: https://pay.example.test/x");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.json["code"], "reply_contains_link");
  EXPECT_EQ(drafts_of("王小明")[0]["status"], "pending");

  const std::string edited = "等我一下，我先問問我女兒";
  const Answer approved = approve(draft, edited);
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(approved.json["status"], "approved");

  // The next cycle finds the target's row by name (it shows no unread mark any more), opens its
  // chat and sends the edit there, recorded as any reply.
  monitor_->run_cycle();
  EXPECT_EQ(sent_messages(line), std::vector<std::string>{"王小明: " + edited}) << context(line);
  const std::vector<Message> messages = repository_->list_messages(wang.id);
  ASSERT_EQ(messages.size(), 2u) << context(line);
  EXPECT_EQ(messages[0].role, MessageRole::scammer);
  EXPECT_EQ(messages[0].content, "訊息 1");
  EXPECT_EQ(messages[1].role, MessageRole::assistant);
  EXPECT_EQ(messages[1].content, edited);
  EXPECT_EQ(repository_->get_target(wang.id).round_trips, 1);
  EXPECT_EQ(drafts_of("王小明")[0]["status"], "sent");
  EXPECT_FALSE(line.reported("opened Zed")) << context(line);
  EXPECT_FALSE(line.reported("opened Lisa Wong")) << context(line);

  // Once sent, its screenshot is gone with the next cycle's tidying.
  monitor_->run_cycle();
  EXPECT_EQ(call("GET", screenshot).status, 404);
  EXPECT_EQ(sent_messages(line).size(), 1u) << context(line);
}

TEST_F(ReviewRigTest, ReplacedDiscardedAndExpiredDraftsSendNothingAndDraftsOutliveARestart) {
  FakeLineClient line({"--size", "520x820", "--move-to-top", "--row", "王小明:unread", "--row",
                       "Lisa Wong:unread", "--row", "佐藤 健太:unread", "--row", "Zed"});
  ASSERT_TRUE(eventually([] { return listed("LINE").has_value(); }, 10s));
  FakeModelProcess model({"--key", "e2e-key", "--summary", "訊息 {n}", "--reply", "回覆 {n}"});
  add_target("王小明", 0);
  const Target lisa = add_target("Lisa Wong", 1);
  const Target sato = add_target("佐藤 健太", 2);
  start_monitor(model);

  monitor_->run_cycle();
  ASSERT_EQ(drafts_of("王小明").size(), 1u) << context(line);
  ASSERT_EQ(drafts_of("Lisa Wong").size(), 1u) << context(line);
  ASSERT_EQ(drafts_of("佐藤 健太").size(), 1u) << context(line);
  const Json first = drafts_of("王小明")[0];

  // 王小明 writes again before the user looked: the newer draft takes the older one's place.
  receive(line, "王小明");
  monitor_->run_cycle();
  std::vector<Json> wang = drafts_of("王小明");
  ASSERT_EQ(wang.size(), 2u) << context(line);
  EXPECT_EQ(wang[0]["status"], "pending");
  EXPECT_EQ(wang[1]["id"], first["id"]);
  EXPECT_EQ(wang[1]["status"], "replaced");
  EXPECT_EQ(approve(first).status, 409) << "a replaced draft can no longer be approved";

  // Lisa Wong's is discarded; 佐藤 健太's waits past the expiry the user set.
  const Json lisa_draft = drafts_of("Lisa Wong")[0];
  const Answer discarded =
      call("POST", "/api/drafts/" + lisa_draft["id"].dump() + "/discard", Json::object());
  EXPECT_EQ(discarded.status, 200);
  EXPECT_EQ(discarded.json["status"], "discarded");
  {
    SQLite::Database file((dir_ / "pemble.sqlite3").string(), SQLite::OPEN_READWRITE);
    SQLite::Statement age(file,
                          "UPDATE drafts SET created_at = ? WHERE target_id = ? AND status = "
                          "'pending'");
    age.bind(1, "2000-01-01T00:00:00.000000+00:00");
    age.bind(2, sato.id);
    EXPECT_EQ(age.exec(), 1);
  }

  // The approval of the newest draft outlives a restart of the program.
  ASSERT_EQ(approve(wang[0]).status, 200);
  restart_program();
  start_monitor(model);
  EXPECT_EQ(drafts_of("王小明")[0]["status"], "approved");
  monitor_->run_cycle();

  const std::string reply = wang[0]["proposedReply"].get<std::string>();
  EXPECT_EQ(sent_messages(line), std::vector<std::string>{"王小明: " + reply}) << context(line);
  EXPECT_EQ(drafts_of("王小明")[0]["status"], "sent");
  EXPECT_EQ(drafts_of("Lisa Wong")[0]["status"], "discarded");
  EXPECT_EQ(drafts_of("佐藤 健太")[0]["status"], "expired");
  EXPECT_TRUE(repository_->list_messages(lisa.id).empty());
  EXPECT_TRUE(repository_->list_messages(sato.id).empty());
  EXPECT_EQ(call("GET", "/api/drafts").json["pendingCount"], 0);
  EXPECT_EQ(approve(drafts_of("佐藤 健太")[0]).status, 409);

  // The target's export carries its drafts.
  const Answer exported = call("GET", "/api/targets/" + lisa.id + "/export");
  ASSERT_EQ(exported.status, 200);
  ASSERT_EQ(exported.json["drafts"].size(), 1u);
  EXPECT_EQ(exported.json["drafts"][0]["status"], "discarded");
}

}  // namespace
}  // namespace pemble

#endif  // PEMBLE_FAKE_LINE_X11
