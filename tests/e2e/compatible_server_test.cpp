// An OpenAI-compatible server of the user's choice as the reply model: the real AI client, its real
// HTTP client and its real probe against the fake model server on its own port, with and without a
// key, and against a port where nothing answers.

#ifdef PEMBLE_FAKE_MODEL_SERVER

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "e2e/fake_model_process.h"
#include "engine/ai.h"

namespace pemble {
namespace {

using test::FakeModelProcess;

Target alice() {
  Target target;
  target.id = "target-1";
  target.name = "Alice";
  target.persona_id = "no-such-built-in";
  target.persona_source = CatalogSource::base;
  target.status = TargetStatus::active;
  target.reply_enabled = true;
  return target;
}

Settings compatible(const std::string& base_url, const std::string& key) {
  Settings settings;
  settings.ai_provider = "compatible";
  settings.compatible_base_url = base_url;
  settings.compatible_api_key = key;
  settings.compatible_model = "local-vision-model";
  return settings;
}

TEST(CompatibleServer, AnswersRepliesAndReviewsWithTheKeyItAsksForOrWithoutOne) {
  struct Case {
    const char* name;
    std::string server_key;   // empty: the server takes any request
    std::string settings_key;
    bool answers;
  };
  const Case cases[] = {
      {"a local server without a key", "", "", true},
      {"a server that wants a key, given it", "local-secret", "local-secret", true},
      {"a server that wants a key, given none", "local-secret", "", false},
  };
  test::TempDir dir;
  const auto screenshot = dir / "chat.png";
  test::write_file(screenshot, "\x89PNG\r\n\x1a\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--reply", "等一下喔"};
    if (!c.server_key.empty()) arguments.insert(arguments.end(), {"--key", c.server_key});
    FakeModelProcess model(arguments);
    // A build without the hosted key, the real HTTP client and the real probe.
    AiClient ai("");
    const Settings settings = compatible(model.base_url(), c.settings_key);

    EXPECT_EQ(ai.start_refusal(settings), std::nullopt) << "the server answers, so Start may go on";
    if (c.answers) {
      EXPECT_NO_THROW(ai.validate_persona("一位退休老師，回話很慢。", settings));
      const ReplyDecision decision =
          ai.generate_reply(alice(), screenshot.string(), {}, 0, settings);
      EXPECT_EQ(decision.msg_reply(), "等一下喔");
      const std::vector<Json> requests = model.requests();
      ASSERT_EQ(requests.size(), 2u);
      for (const Json& request : requests) EXPECT_EQ(request["model"], "local-vision-model");
    } else {
      try {
        ai.generate_reply(alice(), screenshot.string(), {}, 0, settings);
        ADD_FAILURE() << "expected AiError";
      } catch (const AiError& error) {
        EXPECT_STREQ(error.what(), "AI request failed");
      }
    }
  }
}

TEST(CompatibleServer, AServerThatIsDownRefusesTheStartInsteadOfFailingEveryChat) {
  std::string base_url;
  {
    FakeModelProcess model({});
    base_url = model.base_url();
  }  // nothing listens on its port any more
  AiClient ai("");
  EXPECT_EQ(ai.start_refusal(compatible(base_url, "")),
            (AiStartRefusal{MonitorStatus::ai_server_required, "ai_server_unreachable"}));
  EXPECT_EQ(ai.start_refusal(compatible("", "")),
            (AiStartRefusal{MonitorStatus::ai_server_required, "ai_server_not_set"}));
}

}  // namespace
}  // namespace pemble

#endif
