/*
 * Checks the functions that turn stored objects into JSON and read the settings payload, without a
 * server or a database. One test follows the API key through masking, parsing and resolving
 * against the stored key. The other fixes the names and order of the members in the answers, using
 * key lists or the exact dumped text, so a renamed, added or moved member fails here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/key_mask.h"
#include "api/payloads.h"
#include "api/wire.h"

namespace pemble {
namespace {

// Collects the keys in iteration order; comparing vectors then makes a changed order fail, not
// only a changed set of keys.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(ApiKeyMask, ShowsOnlyTheLastFourAndStandsForTheStoredKey) {
  EXPECT_EQ(api_key_mask(""), "");
  EXPECT_EQ(api_key_mask("sk-proj-abcdef9876"), "\u2022\u2022\u2022\u20229876");
  // With just four characters the last four would be the entire key, so only the bullets appear.
  // Their number is the same for the longer key above and does not reveal its length.
  EXPECT_EQ(api_key_mask("abcd"), "\u2022\u2022\u2022\u2022");
  // An absent optional leaves the member out of the body, which is a different case from sending
  // an empty text.
  const auto sent = [](std::optional<std::string> key) {
    Json body{{"aiProvider", "openai"},
              {"checkIntervalSeconds", 10},
              {"replyDelayMinSeconds", 15},
              {"replyDelayMaxSeconds", 45}};
    if (key) body["openAiApiKey"] = *key;
    return parse_settings_payload(body);
  };
  struct Case {
    const char* name;
    std::optional<std::string> key;
    const char* stored;
  };
  const Case cases[] = {
      {"the mask keeps the key", api_key_mask("sk-secret-1234"), "sk-secret-1234"},
      {"a new key replaces it", std::string("sk-new-5678"), "sk-new-5678"},
      {"the empty text clears it", std::string(""), ""},
      {"a body without the key keeps it", std::nullopt, "sk-secret-1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sending "sk-secret-1234" in masked form must give back the stored text, while "sk-new-5678"
    // is taken literally and replaces it.
    EXPECT_EQ(resolve_api_key(sent(c.key), "sk-secret-1234"), c.stored);
  }
  // With no key sent and none stored, the result stays empty.
  EXPECT_EQ(resolve_api_key(sent(std::nullopt), ""), "");

  const Json object = settings_for_api(Settings{"openai", "sk-secret-1234", "gpt-5.5", 10, 15, 45});
  // The whole text is searched, so the key may not slip out through any other member either; the
  // mask shows only "1234".
  EXPECT_EQ(object.dump().find("sk-secret"), std::string::npos);
  EXPECT_EQ(object["openAiApiKeySet"], true);
}

TEST(ResponseObjects, KeysInTheirOrder) {
  Target t;
  t.id = "target-1";
  t.first_reply_at = "2026-05-01T08:30:15.123456+00:00";
  const Json target_object = target_for_api(t);
  EXPECT_EQ(
      keys_of(target_object),
      (std::vector<std::string>{"id", "name", "ageGroup", "gender", "personaId", "personaSource",
                                "weaponId", "weaponSource", "replyEnabled", "status", "roundTrips",
                                "firstReplyAt", "lastReplyAt", "endedAt"}));
  // A time that was not set is still present, as null, and is not left out.
  EXPECT_TRUE(target_object["lastReplyAt"].is_null());
  EXPECT_EQ(keys_of(custom_for_api(CustomItem{})),
            (std::vector<std::string>{"id", "name", "text", "imageDataUrl", "sourceBaseId",
                                      "createdAt", "updatedAt"}));
  EXPECT_EQ(keys_of(settings_for_api(Settings{})),
            (std::vector<std::string>{
                "aiProvider", "openAiApiKey", "openAiApiKeySet", "openAiModel",
                "checkIntervalSeconds", "replyDelayMinSeconds", "replyDelayMaxSeconds", "replyMode",
                "draftExpiryMinutes", "idleSecondsBeforeActing", "compatibleBaseUrl",
                "compatibleApiKey", "compatibleApiKeySet", "compatibleModel"}));

  // Comparing the dumped text fixes the order and the number format along with the names.
  EXPECT_EQ(metrics_for_api(DashboardMetrics{3, 7, 1500, 1}).dump(),
            R"({"targetCount":3,"totalRoundTrips":7,"totalDurationMs":1500,"endedCount":1})");
  // The export uses names with underscores, unlike the objects above, and an unset writer appears
  // as null.
  EXPECT_EQ(message_for_export(Message{4, "target-1", MessageRole::scammer, "hi", "t"}).dump(),
            R"({"id":4,"target_id":"target-1","role":"scammer","content":"hi","created_at":"t",)"
            R"("written_by":null})");
}

}  // namespace
}  // namespace pemble
