/*
 * Checks over HTTP how reply drafts are listed, approved, edited and discarded, and the settings
 * that go with them. Targets are made through the API, while drafts are put in through the
 * repository, whose returned ids then build the request paths. After a refusal the tests read the
 * repository again, because the status of the answer alone would not show that the draft stayed
 * pending.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "api_harness.h"

namespace pemble::test {
namespace {

// GoogleTest makes a new fixture for each test, so each one has its own server and an empty
// database.
class DraftsApi : public ::testing::Test {
 protected:
  // Checks with EXPECT because ASSERT does not compile in a function that returns a value.
  std::string target_id(const std::string& name) {
    const Reply created = api_.send_json("POST", "/api/targets", target_body(name));
    EXPECT_EQ(created.status, 201) << created.body;
    return created.json["id"].get<std::string>();
  }
  // Takes a number, so the malformed ids in BadIdsAndBodies are written out by hand.
  std::string path(std::int64_t id, const std::string& action) {
    return "/api/drafts/" + std::to_string(id) + "/" + action;
  }

  ApiHarness api_;
};

TEST_F(DraftsApi, SettingsCarryTheReplyModeAndKeepItWhenACallerLeavesItOut) {
  EXPECT_EQ(api_.get("/api/state").json["settings"]["replyMode"], "auto");
  Json body = settings_body();
  body["replyMode"] = "review";
  // Both values differ from the defaults, auto and 30 minutes, so the later checks can tell a kept
  // value from one that was reset.
  body["draftExpiryMinutes"] = 45;
  const Reply saved = api_.send_json("PUT", "/api/settings", body);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.json["replyMode"], "review");
  EXPECT_EQ(saved.json["draftExpiryMinutes"], 45);

  // An older caller that never sends the new fields changes neither.
  const Reply older = api_.send_json("PUT", "/api/settings", settings_body());
  EXPECT_EQ(older.json["replyMode"], "review");
  EXPECT_EQ(older.json["draftExpiryMinutes"], 45);

  // The three values fail in different ways: an unknown word, a number out of range and a text
  // where a number belongs.
  for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
           {"replyMode", "manual"}, {"draftExpiryMinutes", 0}, {"draftExpiryMinutes", "soon"}}) {
    SCOPED_TRACE(key);
    Json wrong = settings_body();
    wrong[key] = value;
    const Reply refused = api_.send_json("PUT", "/api/settings", wrong);
    EXPECT_EQ(refused.status, 422);
    // The location names the field at fault, so a refusal for some other reason does not pass.
    EXPECT_EQ(refused.json["detail"][0]["loc"], Json::array({"body", key}));
  }
}

TEST_F(DraftsApi, ListApproveWithAnEditAndDiscard) {
  const std::string lee = target_id("Lee");
  const std::string wang = target_id("Wang");
  // One exchange is stored as two messages, which is why the listing below shows two recent ones
  // with the answer at index 1.
  api_.repository().record_exchange(lee, "earlier question", "earlier answer");
  const std::filesystem::path shot = api_.dir().path() / "draft-1.png";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // server reads them.
  std::ofstream(shot, std::ios::binary) << "\x89PNG fake";
  const ReplyDraft first = api_.repository().store_draft(lee, "send money", "why?", shot.string());
  const ReplyDraft second = api_.repository().store_draft(wang, "hello", "hi there", std::nullopt);

  const Reply listed = api_.get("/api/drafts");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.json["pendingCount"], 2);
  ASSERT_EQ(listed.json["drafts"].size(), 2u);
  // Lee's draft was stored first and is expected first in the list.
  const Json& item = listed.json["drafts"][0];
  EXPECT_EQ(item["id"], first.id);
  EXPECT_EQ(item["targetName"], "Lee");
  EXPECT_EQ(item["status"], "pending");
  EXPECT_EQ(item["incomingSummary"], "send money");
  EXPECT_EQ(item["proposedReply"], "why?");
  EXPECT_EQ(item["hasScreenshot"], true);
  ASSERT_EQ(item["recentMessages"].size(), 2u);
  EXPECT_EQ(item["recentMessages"][1]["content"], "earlier answer");

  const Reply picture = api_.get(path(first.id, "screenshot"));
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.header("Content-Type"), "image/png");
  EXPECT_EQ(picture.body, "\x89PNG fake");

  // An edit offering a way out of the chat is refused and leaves the draft pending.
  const Reply refused =
      api_.send_json("POST", path(first.id, "approve"), Json{{"text", "add me: line.me/ti/p/x"}});
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.json, error_json("reply_contains_link"));
  // The stored status is checked as well, since an edit that is refused must not use up the draft.
  EXPECT_EQ(api_.repository().get_draft(first.id).status, DraftStatus::pending);

  const Reply approved =
      api_.send_json("POST", path(first.id, "approve"), Json{{"text", "  which bank?  "}});
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(approved.json["status"], "approved");
  // The spaces around the edit are trimmed before it is stored.
  EXPECT_EQ(approved.json["approvedReply"], "which bank?");
  // The draft is no longer pending, so a second approval is a conflict and cannot change the text
  // approved before.
  EXPECT_EQ(api_.send("POST", path(first.id, "approve")).status, 409);

  // Without a body the proposal is what goes out.
  const Reply discarded = api_.send("POST", path(second.id, "discard"));
  EXPECT_EQ(discarded.json["status"], "discarded");
  // This draft was stored without a screenshot, so there is no picture to answer with.
  EXPECT_EQ(api_.get(path(second.id, "screenshot")).status, 404);

  const Reply exported = api_.get("/api/targets/" + lee + "/export");
  // Wang's draft belongs to another target and must not appear in Lee's export.
  ASSERT_EQ(exported.json["drafts"].size(), 1u);
  EXPECT_EQ(exported.json["drafts"][0]["approved_reply"], "which bank?");
  // The path of the picture on this computer stays out of an export, which also uses names with
  // underscores where the other answers use approvedReply and the like.
  EXPECT_FALSE(exported.json["drafts"][0].contains("screenshot_path"));
}

TEST_F(DraftsApi, ApprovingWithoutAnEditSendsTheProposal) {
  const ReplyDraft draft =
      api_.repository().store_draft(target_id("Lee"), "hello", "hi there", std::nullopt);
  const Reply approved = api_.send("POST", path(draft.id, "approve"));
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(approved.json["approvedReply"], "hi there");
}

TEST_F(DraftsApi, BadIdsAndBodies) {
  const ReplyDraft draft =
      api_.repository().store_draft(target_id("Lee"), "hello", "hi there", std::nullopt);
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> body;
    int status;
  };
  // The database holds a single draft, so its id plus 9 is unknown. 1x must not be read as 1. The
  // last three rows use the valid id, so their 422 can come only from the body.
  const std::vector<Case> cases = {
      {"unknown id", path(draft.id + 9, "approve"), std::nullopt, 404},
      {"id that is no number", "/api/drafts/1x/approve", std::nullopt, 404},
      {"id with a sign", "/api/drafts/-1/discard", std::nullopt, 404},
      {"blank text", path(draft.id, "approve"), R"({"text": "   "})", 422},
      {"text that is no string", path(draft.id, "approve"), R"({"text": 5})", 422},
      {"body that is no object", path(draft.id, "approve"), "[1]", 422},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(api_.send("POST", c.path, c.body).status, c.status);
  }
  // None of the refused requests may have decided the draft.
  EXPECT_EQ(api_.repository().get_draft(draft.id).status, DraftStatus::pending);
  // The address exists but does not take this method, which is 405 and not 404.
  EXPECT_EQ(api_.send("DELETE", "/api/drafts").status, 405);
}

}  // namespace
}  // namespace pemble::test
