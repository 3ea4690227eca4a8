#include "report/indicator_collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "engine/monitor.h"
#include "fakes/fake_ai_adapter.h"
#include "fakes/fake_line_adapter.h"
#include "report/chat_capture_tap.h"
#include "storage/storage_fixture.h"

namespace pemble::test {
namespace {

class IndicatorCollectorTest : public StorageTest {
 protected:
  // A reader that hands back fixed lines and remembers the bytes it was given.
  ScreenshotReader reader(std::vector<std::string> lines) {
    // The lines are moved into the lambda once and copied out on each call, so the reader can be
    // used repeatedly. It also captures this, so a collector holding it must not call it after the
    // fixture is gone.
    return [this, lines = std::move(lines)](const std::string& png) {
      read_.push_back(png);
      return lines;
    };
  }

  // The fixture keeps ownership: the empty deleter lets the collector and monitor hold a
  // shared_ptr without deleting the repository a second time.
  std::shared_ptr<Repository> shared_repository() {
    return std::shared_ptr<Repository>(repository_.get(), [](Repository*) {});
  }

  // Returns the first match as a pointer into the caller's vector, so the vector must outlive it;
  // nullptr means that kind is absent.
  const TargetIndicator* find(const std::vector<TargetIndicator>& all, const std::string& kind) {
    for (const auto& i : all) {
      if (i.kind == kind) return &i;
    }
    return nullptr;
  }

  std::vector<std::string> read_;
};

TEST_F(IndicatorCollectorTest, TheHistoryScanCountsEveryIncomingMessageOnceHoweverOftenItRuns) {
  const Target target = repository_->create_target(target_values("Lee"));
  repository_->record_exchange(target.id, "加我賴：@abc123", "好啊");
  repository_->record_exchange(target.id, "我沒說錯，ID 是 @abc123，先匯 NT$5,000", "等一下");
  // The persona's own reply names a number: it is not the target's.
  repository_->record_exchange(target.id, "你好", "我的電話是 0912-345-678");

  IndicatorCollector collector(shared_repository(), reader({}));
  collector.scan_history();
  // The second scan must add nothing. The id @abc123 stands in two incoming messages, so its count
  // stays 2 instead of growing to 4.
  collector.scan_history();

  const auto indicators = repository_->list_indicators(target.id);
  ASSERT_EQ(indicators.size(), 2u);
  const TargetIndicator* id = find(indicators, "line_id");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->seen_count, 2);
  const auto incoming = repository_->list_incoming_messages_after(target.id, 0);
  EXPECT_EQ(id->first_message_id, incoming[0].id);
  EXPECT_EQ(id->last_message_id, incoming[1].id);
  EXPECT_EQ(id->first_seen_at, incoming[0].created_at);
  EXPECT_EQ(find(indicators, "phone"), nullptr);
  ASSERT_NE(find(indicators, "amount"), nullptr);
  // The message says "NT$5,000"; the stored value has a currency code and no thousands separator.
  EXPECT_EQ(find(indicators, "amount")->value, "TWD 5000");
  // The mark reaches the third message although that one held no indicator, so it follows what was
  // scanned, not what was found.
  EXPECT_EQ(repository_->indicator_scan_mark(target.id), incoming[2].id);
}

TEST_F(IndicatorCollectorTest, TheScreenshotAddsWhatTheSummaryLeftOutButNotTheRepliesSent) {
  const Target target = repository_->create_target(target_values("Lee"));
  repository_->record_exchange(target.id, "對方傳了一個錢包地址", "我的電話是 0912-345-678 喔");
  IndicatorCollector collector(
      shared_repository(),
      reader({"請轉到 TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t", "我的電話是0912-345-678喔"}));
  collector.scan_exchange("Lee", "png bytes");

  EXPECT_EQ(read_, (std::vector<std::string>{"png bytes"}));
  const auto indicators = repository_->list_indicators(target.id);
  ASSERT_EQ(indicators.size(), 1u);
  EXPECT_EQ(indicators[0].kind, "crypto_wallet");
  EXPECT_EQ(indicators[0].source, IndicatorSource::screenshot);
  EXPECT_EQ(indicators[0].seen_count, 1);
}

// Text recognition drops a hyphen or takes one letter for another: such a reading of what the
// messages said is the same indicator, in this exchange's message or an earlier one. A value that
// differs more, or one too short to tell a misreading from another value, is new.
TEST_F(IndicatorCollectorTest, AScreenshotMisreadingOfAKnownIndicatorAddsNothing) {
  const Target target = repository_->create_target(target_values("Lee"));
  repository_->record_exchange(target.id, "加我 LINE ID: lee_8888", "好");
  IndicatorCollector collector(shared_repository(), reader({}));
  collector.scan_history();
  repository_->record_exchange(target.id, "付款到 https://evil-pay.com/x", "等等");
  IndicatorCollector reading(
      shared_repository(),
      reader({"付款到 https://evilpay.com/x", "LINE ID: lee_8B88", "LINE ID: lee_88", "NT$5000",
              "pay at https://other-shop.com/checkout"}));
  reading.scan_exchange("Lee", "png");

  std::vector<std::string> values;
  for (const TargetIndicator& i : repository_->list_indicators(target.id))
    values.push_back(i.kind + " " + i.value + " " + to_string(i.source));
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{
                        "amount TWD 5000 screenshot",
                        "domain evil-pay.com message",
                        "domain other-shop.com screenshot",
                        "line_id lee_88 screenshot",
                        "line_id lee_8888 message",
                        "web_address https://evil-pay.com/x message",
                        "web_address https://other-shop.com/checkout screenshot",
                    }));
}

TEST_F(IndicatorCollectorTest, AnUnreadableScreenshotLeavesTheMessageTextToCount) {
  const Target target = repository_->create_target(target_values("Lee"));
  repository_->record_exchange(target.id, "line id: lee_88", "ok");
  IndicatorCollector collector(shared_repository(),
                               [](const std::string&) -> std::vector<std::string> {
                                 throw std::runtime_error("no models");
                               });
  // An unknown name must store nothing and must not throw. The next call, for a known target, has
  // the same failing reader but still counts the id in the message text.
  collector.scan_exchange("Nobody", "png");
  EXPECT_TRUE(repository_->list_indicators(target.id).empty()) << "no such target";
  collector.scan_exchange("Lee", "png");
  const auto indicators = repository_->list_indicators(target.id);
  ASSERT_EQ(indicators.size(), 1u);
  EXPECT_EQ(indicators[0].value, "lee_88");
}

// The monitor records an exchange; the tap has kept the screenshot that the adapter then deleted,
// and the collector reads it in the background.
TEST_F(IndicatorCollectorTest, AnExchangeTheMonitorRecordsIsScannedWithItsDeletedScreenshot) {
  const Target target = repository_->create_target(target_values("Lee"));
  const auto capture = dir_ / "line-chat.png";
  auto line = std::make_shared<FakeLineAdapter>();
  line->set_unread({UnreadContact{0, "Lee"}});
  line->capture_visible_chat_result = [&](const std::string&) {
    std::ofstream(capture, std::ios::binary) << "\x89PNG fake";
    return capture.string();
  };
  line->release_chat_capture_result = [&](const std::string& path) {
    std::filesystem::remove(path);
    return std::string("discarded");
  };
  auto ai = std::make_shared<FakeAiAdapter>();
  ai->reply = [](const FakeAiAdapter::Call&) {
    return ReplyDecision("他要我加 LINE ID: lee_8888", "好的");
  };
  auto tap = std::make_shared<ChatCaptureTap>(line);
  auto collector = std::make_shared<IndicatorCollector>(
      shared_repository(), reader({"wallet TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t"}));
  collector->start();
  MonitorController monitor(
      shared_repository(), tap, ai,
      MonitorOptions{.sleep = [](double) {},
                     .on_exchange_committed = [tap, collector] {
                       auto sent = tap->take_sent_capture();
                       if (sent) collector->exchange_recorded(sent->target_name, sent->png);
                     }});
  ASSERT_TRUE(monitor.start(false));
  ASSERT_TRUE(monitor.run_cycle());
  ASSERT_TRUE(collector->wait_idle_for(std::chrono::seconds(10)));

  EXPECT_FALSE(std::filesystem::exists(capture));
  EXPECT_EQ(read_, (std::vector<std::string>{"\x89PNG fake"}));
  const auto indicators = repository_->list_indicators(target.id);
  ASSERT_EQ(indicators.size(), 2u);
  EXPECT_EQ(find(indicators, "line_id")->value, "lee_8888");
  EXPECT_EQ(find(indicators, "line_id")->source, IndicatorSource::message);
  EXPECT_EQ(find(indicators, "crypto_wallet")->source, IndicatorSource::screenshot);
  collector->stop();
}

TEST(ChatCaptureTap, HandsOverOnlyTheCaptureOfASentReplyAndOnlyOnce) {
  TempDir dir{"pemble-tap"};
  const auto capture = dir.path() / "chat.png";
  std::ofstream(capture, std::ios::binary) << "bytes";
  auto line = std::make_shared<FakeLineAdapter>();
  line->capture_visible_chat_result = [&](const std::string&) { return capture.string(); };
  // Captured by reference below, so flipping it later switches the same fake from failed sends to
  // successful ones.
  bool sends = false;
  line->send_message_result = [&](const std::string&, const std::string&) { return sends; };
  ChatCaptureTap tap(line);

  tap.capture_visible_chat("Lee");
  EXPECT_FALSE(tap.send_message("Lee", "hi"));
  EXPECT_FALSE(tap.take_sent_capture().has_value()) << "a failed send records no exchange";

  sends = true;
  tap.capture_visible_chat("Lee");
  EXPECT_TRUE(tap.send_message("Lee", "hi"));
  const auto sent = tap.take_sent_capture();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->target_name, "Lee");
  EXPECT_EQ(sent->png, "bytes");
  // Taking the capture also clears it; otherwise one screenshot could be scanned for two
  // exchanges.
  EXPECT_FALSE(tap.take_sent_capture().has_value());
  // Every call reaches the real adapter.
  EXPECT_EQ(line->calls(),
            (std::vector<std::string>{"capture_visible_chat Lee", "send_message Lee hi",
                                      "capture_visible_chat Lee", "send_message Lee hi"}));
}

}  // namespace
}  // namespace pemble::test
