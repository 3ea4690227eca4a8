/*
 * Checks reading and replacing the whole application state through GET and PUT on /api/state. Most
 * tests call seed() first, which fills the database through the single-item endpoints and the
 * repository and stores the ids that later lines rely on. They then read the state, edit the JSON,
 * send it back and compare the answer, a fresh read and the repository. A recording validator
 * shows which persona texts were reviewed and with which settings. The failure tests also change
 * the settings in the same request, so that a partial save would be visible.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/payloads.h"
#include "api_harness.h"

namespace pemble::test {
namespace {

// The state without the members that a save may legitimately move (update and end times).
Json content_of(Json state) {
  // The parameter is a copy, so the caller's JSON keeps its times. Erasing a key that an item
  // lacks does nothing.
  for (Json& target : state["targets"]) target.erase("endedAt");
  for (const char* list : {"customPersonas", "customWeapons"}) {
    for (Json& item : state[list]) item.erase("updatedAt");
  }
  return state;
}

class WholeState : public ::testing::Test {
 protected:
  // The validator is declared before the harness because the harness is built with it; the fixture
  // keeps its own pointer to read the recorded reviews and to set verdicts.
  WholeState()
      : validator_(std::make_shared<RecordingValidator>()), api_({.validator = validator_}) {}

  // Settings with a key, a custom persona used by an ended target, a custom tactic, an active
  // target with an exchange.
  void seed() {
    Json settings = settings_body();
    settings["aiProvider"] = "openai";
    settings["openAiApiKey"] = "sk-stored-key-7777";
    // A failed ASSERT leaves only this function, so seed() has to return void and the calling test
    // goes on from there.
    ASSERT_EQ(api_.send_json("PUT", "/api/settings", settings).status, 200);
    persona_id_ = api_.send_json("POST", "/api/catalog/custom/persona",
                                 custom_body("Aunt", "A retired teacher."))
                      .json["id"];
    weapon_id_ =
        api_.send_json("POST", "/api/catalog/custom/weapon", custom_body("Slow", "Ask twice."))
            .json["id"];
    // The persona and tactic are created first because a target that names an unknown custom item
    // is refused.
    Json ended = target_body("Alice");
    ended["personaId"] = persona_id_;
    ended["personaSource"] = "custom";
    ended["weaponId"] = weapon_id_;
    ended["weaponSource"] = "custom";
    alice_ = api_.send_json("POST", "/api/targets", ended).json["id"];
    // Ended through its own endpoint, so Alice goes on referring to both custom items while no
    // longer being active.
    api_.send("POST", "/api/targets/" + alice_ + "/end");
    Json active = target_body("Bob");
    active["replyEnabled"] = true;
    bob_ = api_.send_json("POST", "/api/targets", active).json["id"];
    // One exchange stores two messages, which is the count that later tests expect for Bob.
    api_.repository().record_exchange(bob_, "hi", "hello");
    // Drops what the setup itself recorded, so the tests count only the reviews caused by their
    // own request.
    validator_->reviews.clear();
  }

  Reply put_state(const Json& body) { return api_.send_json("PUT", "/api/state", body); }

  // Returns a reference into the list so that edits reach the state to be sent. Such a reference
  // is valid only until the list grows, so finish the edits before a push_back on the same list. A
  // missing id throws, which fails the test.
  static Json& item_with_id(Json& list, const std::string& id) {
    for (Json& item : list) {
      if (item["id"] == id) return item;
    }
    throw std::runtime_error("no item " + id);
  }

  std::shared_ptr<RecordingValidator> validator_;
  ApiHarness api_;
  std::string persona_id_, weapon_id_, alice_, bob_;
};

TEST_F(WholeState, SendingBackWhatGetGaveChangesNoContentAndReviewsNothing) {
  seed();
  const Json before = api_.get("/api/state").json;
  const Reply saved = put_state(before);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(validator_->reviews.empty());
  // The answer and a new read are both compared: the first could merely repeat the request, the
  // second shows what was stored.
  EXPECT_EQ(content_of(saved.json), content_of(before));
  EXPECT_EQ(content_of(api_.get("/api/state").json), content_of(before));
  // The mask that came back kept the key; the ended target was ended again.
  EXPECT_EQ(api_.repository().get_settings().openai_api_key, "sk-stored-key-7777");
  EXPECT_EQ(api_.repository().get_target(alice_).status, TargetStatus::ended);
  EXPECT_EQ(api_.repository().list_messages(bob_).size(), 2u);
}

// A large installation's state (custom items with the largest pictures) goes back as it came.
TEST_F(WholeState, ATwentyMegabyteStateGoesBackAsItCame) {
  seed();
  const std::string png = "data:image/png;base64,";
  // The part after the prefix is rounded down to a multiple of four, as base64 text requires,
  // while staying within the limit. With 10 characters left, for example, 10 / 4 * 4 gives 8.
  const std::string picture = png + std::string((MAX_IMAGE_DATA_URL_BYTES - png.size()) / 4 * 4, 'A');
  for (int i = 0; i < 14; ++i) {
    Json item = custom_body("Tactic " + std::to_string(i), "Ask again.");
    item["imageDataUrl"] = picture;
    ASSERT_EQ(api_.send_json("POST", "/api/catalog/custom/weapon", item).status, 201);
  }
  const Reply got = api_.get("/api/state");
  ASSERT_EQ(got.status, 200);
  // Guards the purpose of the test: if the picture limit shrinks, more items are needed to get
  // past 20,000,000 bytes.
  ASSERT_GT(got.body.size(), 20u * 1000 * 1000);
  // The text is sent exactly as received, without being parsed and written again by the test.
  const Reply saved = api_.send("PUT", "/api/state", got.body);
  // Only the first 200 characters are printed, as a failure would otherwise put megabytes into the
  // log.
  ASSERT_EQ(saved.status, 200) << saved.body.substr(0, 200);
  EXPECT_EQ(content_of(saved.json), content_of(got.json));
  EXPECT_TRUE(validator_->reviews.empty());
}

// The base persona list's text is kept between reads: a replaced catalog must show at once, also
// one that differs from the kept one only inside a persona's text.
TEST_F(WholeState, AReplacedCatalogShowsInTheNextRead) {
  const Json before = api_.get("/api/state").json;
  ASSERT_EQ(before["basePersonas"].size(), 24u);
  // Only the zh-TW content varies between calls; id, names and picture stay the same.
  auto persona = [](const std::string& content) {
    return BasePersonaValues{"p1", "50-65", "male", "P zh", "P en", "P ja",
                             content,  "c en",  "c ja", "p1.png"};
  };
  api_.repository().replace_remote_catalog("template {persona_text}", {persona("first text")});
  // The whole list is compared, so leftovers from the 24 earlier personas would show as well.
  EXPECT_EQ(api_.get("/api/state").json["basePersonas"],
            Json::parse(R"([{"id":"p1","ageGroup":"50-65","gender":"male",)"
                        R"("name":{"zh-TW":"P zh","en":"P en","ja":"P ja"},)"
                        R"("content":{"zh-TW":"first text","en":"c en","ja":"c ja"},)"
                        R"("image":"p1.png"}])"));
  // The id and the number of personas do not change here, so a kept text that is checked only by
  // those would be stale.
  api_.repository().replace_remote_catalog("template {persona_text}", {persona("second text")});
  EXPECT_EQ(api_.get("/api/state").json["basePersonas"][0]["content"]["zh-TW"], "second text");
  // Nothing was seeded here, so there are no targets or custom items whose times could move, and
  // the states can be compared without content_of().
  EXPECT_EQ(api_.get("/api/state").json, put_state(api_.get("/api/state").json).json)
      << "PUT answers with the same state text as GET";
}

// Three saves follow one another, each starting from the result of the one before: create and
// change items, move Alice off her custom items while deleting them, and finally remove the
// targets.
TEST_F(WholeState, ItemsAreCreatedUpdatedEndedRevivedAndDeleted) {
  seed();
  Json state = api_.get("/api/state").json;
  // Alice comes back to life with replies asked for: revived, replies off.
  Json& alice = item_with_id(state["targets"], alice_);
  // Both references point into the targets list, so these edits have to come before Carol is
  // appended to it.
  alice["status"] = "active";
  alice["replyEnabled"] = true;
  // Bob is ended with replies asked for: ended, replies off.
  Json& bob = item_with_id(state["targets"], bob_);
  bob["status"] = "ended";
  bob["replyEnabled"] = true;
  // A new tactic and a new target that uses it, sent as ended; the new id is the client's own.
  state["customWeapons"].push_back(
      Json{{"id", "weapon-new"}, {"name", "Busy"}, {"text", "Always busy."}});
  Json carol = target_body("Carol");
  carol["id"] = "target-carol";
  // This tactic exists only in the same request, so the save succeeds only if new custom items are
  // stored before the targets that use them.
  carol["weaponId"] = "weapon-new";
  carol["weaponSource"] = "custom";
  carol["status"] = "ended";
  state["targets"].push_back(carol);
  // A numeric id is used as its decimal text.
  state["customPersonas"].push_back(
      Json{{"id", 42}, {"name", "Grandpa"}, {"text", "Likes fishing."}});

  const Reply saved = put_state(state);
  ASSERT_EQ(saved.status, 200) << saved.body;
  const Target a = api_.repository().get_target(alice_);
  EXPECT_EQ(a.status, TargetStatus::active);
  EXPECT_FALSE(a.reply_enabled);
  // Revival has to clear the end time as well as change the status.
  EXPECT_FALSE(a.ended_at.has_value());
  const Target b = api_.repository().get_target(bob_);
  EXPECT_EQ(b.status, TargetStatus::ended);
  EXPECT_FALSE(b.reply_enabled);
  const Target c = api_.repository().get_target("target-carol");
  EXPECT_EQ(c.status, TargetStatus::ended);
  EXPECT_EQ(c.weapon_id, "weapon-new");
  EXPECT_EQ(api_.repository().get_custom_item(ItemKind::persona, "42").name, "Grandpa");
  // The new tactic is not reviewed, and neither is the seeded persona whose text came back
  // unchanged.
  ASSERT_EQ(validator_->reviews.size(), 1u);  // only the new persona
  EXPECT_EQ(validator_->reviews[0].first, "Likes fishing.");
  EXPECT_EQ(saved.json["targets"].size(), 3u);

  // Alice moves to a base persona and tactic and her old items go in the same request; omitting the
  // targets list instead deletes every target with its messages.
  Json next = saved.json;
  Json& moved = item_with_id(next["targets"], alice_);
  moved["personaId"] = base_persona_id();
  moved["personaSource"] = "base";
  moved["weaponId"] = "persona-only";
  moved["weaponSource"] = "base";
  Json kept_personas = Json::array();
  for (const Json& p : next["customPersonas"]) {
    // Leaves out Alice's former persona, so only the one with id "42" remains.
    if (p["id"] != persona_id_) kept_personas.push_back(p);
  }
  next["customPersonas"] = kept_personas;
  // Carol still uses this tactic, so it has to stay; the seeded one is missing from the list and
  // is therefore deleted.
  next["customWeapons"] = Json::array({item_with_id(next["customWeapons"], "weapon-new")});
  // Succeeds only if the use of an item is judged by the targets as they stand after this request,
  // since before it Alice still held both deleted items.
  ASSERT_EQ(put_state(next).status, 200);
  EXPECT_THROW(api_.repository().get_custom_item(ItemKind::persona, persona_id_), NotFoundError);
  EXPECT_THROW(api_.repository().get_custom_item(ItemKind::weapon, weapon_id_), NotFoundError);

  Json without_targets = next;
  without_targets.erase("targets");
  // The last tactic can go now because Carol, its only user, is removed by the same request.
  without_targets["customWeapons"] = Json::array();
  const Reply emptied = put_state(without_targets);
  ASSERT_EQ(emptied.status, 200) << emptied.body;
  EXPECT_TRUE(api_.repository().list_targets().empty());
  EXPECT_TRUE(api_.repository().list_messages(bob_).empty());
  EXPECT_TRUE(api_.repository().list_custom_items(ItemKind::weapon).empty());
}

TEST_F(WholeState, ATextChangedOnlyByWhiteSpaceIsReviewedWithTheSettingsBeingSaved) {
  seed();
  Json state = api_.get("/api/state").json;
  // Two spaces are added at each end. The review must see the raw text, so the comparison with the
  // stored text may not trim first.
  item_with_id(state["customPersonas"], persona_id_)["text"] = "  A retired teacher.  ";
  state["settings"]["aiProvider"] = "pemble";
  ASSERT_EQ(put_state(state).status, 200);
  ASSERT_EQ(validator_->reviews.size(), 1u);
  EXPECT_EQ(validator_->reviews[0].first, "  A retired teacher.  ");
  // The stored provider is still "openai" when the request arrives, so "pemble" here proves that
  // the reviewer got the incoming settings.
  EXPECT_EQ(validator_->reviews[0].second.ai_provider, "pemble");
  // The request carried only the mask, which must already be resolved to the stored key when the
  // reviewer receives the settings.
  EXPECT_EQ(validator_->reviews[0].second.openai_api_key, "sk-stored-key-7777");
}

TEST_F(WholeState, AFailingStepStoresNothing) {
  seed();
  const Json before = api_.get("/api/state").json;

  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    int status;
    Json body;  // expected answer body, or null for a validation answer
  };
  // Applied in nearly all cases so that a save which stored the settings before a later step
  // failed would be caught by the comparisons below.
  const auto changed_settings = [](Json& s) {
    s["settings"]["checkIntervalSeconds"] = 99;
    s["settings"]["openAiApiKey"] = "sk-other-key";
  };
  const Case cases[] = {
      {"a custom persona still used by a remaining target is deleted",
       [&](Json& s) {
         changed_settings(s);
         // Alice remains in the targets list and still refers to this persona, even though she is
         // ended.
         s["customPersonas"] = Json::array();
       },
       409, error_json("custom_item_in_use")},
      {"a new target whose name is blank",
       [&](Json& s) {
         changed_settings(s);
         Json t = target_body("   ");
         t["id"] = "target-new";
         s["targets"].push_back(t);
       },
       400, error_json("invalid_target_name")},
      {"a new target with an unknown persona",
       [&](Json& s) {
         changed_settings(s);
         Json t = target_body("Nobody");
         t["id"] = "target-nobody";
         t["personaId"] = "custom-none";
         t["personaSource"] = "custom";
         s["targets"].push_back(t);
       },
       404, error_json("persona_not_found")},
      {"two targets whose names clash",
       [&](Json& s) {
         changed_settings(s);
         // Differs from the stored "Alice" only in case, so names are compared without regard to
         // it, and an ended target still holds its name.
         item_with_id(s["targets"], bob_)["name"] = "ALICE";
       },
       409, error_json("duplicate_target_name")},
      {"a tactic saved under a persona's id",
       [&](Json& s) {
         changed_settings(s);
         // The id belongs to an item of the other kind, so it is neither free for a new tactic nor
         // a tactic that can be updated.
         s["customWeapons"].push_back(Json{{"id", persona_id_}, {"name", "Clash"}, {"text", "x"}});
       },
       404, error_json("custom_item_not_found")},
      {"the same new id twice",
       [&](Json& s) {
         changed_settings(s);
         Json t = target_body("Twin");
         t["id"] = "target-twin";
         s["targets"].push_back(t);
         // The first push_back stored a copy, so the entries are named "Twin" and "Twin2". With
         // different names, only the repeated id can be the reason for refusal.
         t["name"] = "Twin2";
         s["targets"].push_back(t);
       },
       422, nullptr},
      {"settings missing", [&](Json& s) { s.erase("settings"); }, 422, nullptr},
      {"a target without id",
       [&](Json& s) {
         changed_settings(s);
         s["targets"].push_back(target_body("Noid"));
       },
       422, nullptr},
      {"an item that fails its payload rules",
       [&](Json& s) {
         changed_settings(s);
         s["customWeapons"].push_back(Json{{"id", "w2"}, {"name", ""}, {"text", "x"}});
       },
       422, nullptr},
      {"a list that is not a list",
       [&](Json& s) {
         changed_settings(s);
         s["targets"] = Json{{"id", "x"}};
       },
       422, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own copy, so edits do not carry over to the next.
    Json body = before;
    c.edit(body);
    const Reply reply = put_state(body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.body.is_null()) {
      EXPECT_TRUE(reply.json.contains("detail")) << reply.body;
    } else {
      EXPECT_EQ(reply.json, c.body);
    }
    // Compared without content_of(): a refused save may not even move the update or end times.
    EXPECT_EQ(api_.get("/api/state").json, before);
    // The state shows only a mask of the key, so the stored key is read from the repository.
    EXPECT_EQ(api_.repository().get_settings().openai_api_key, "sk-stored-key-7777");
    EXPECT_EQ(api_.repository().list_messages(bob_).size(), 2u);
  }
  // None of the cases adds a persona or changes a persona's text, so the validator has nothing to
  // look at.
  EXPECT_TRUE(validator_->reviews.empty());
  // Valid JSON of the wrong shape and text that is not JSON at all get the same status.
  EXPECT_EQ(put_state(Json::array()).status, 422);
  EXPECT_EQ(api_.send("PUT", "/api/state", std::string("not json")).status, 422);
}

TEST_F(WholeState, AnExistingTargetMayBeRenamedToANameWithSpaces) {
  seed();
  Json state = api_.get("/api/state").json;
  // Bob is already stored, so the new name goes through the update of a target and not its
  // creation.
  item_with_id(state["targets"], bob_)["name"] = "Bob the Builder";
  ASSERT_EQ(put_state(state).status, 200);
  EXPECT_EQ(api_.repository().get_target(bob_).name, "Bob the Builder");
}

TEST_F(WholeState, AStoredTargetSentTwiceIsUpdatedTwice) {
  seed();
  Json state = api_.get("/api/state").json;
  // This is a copy, not a reference, so the first entry keeps the old name and status. The entries
  // are applied in order and the later one wins, unlike a new id sent twice, which is refused.
  Json second = item_with_id(state["targets"], bob_);
  second["name"] = "Robert";
  second["status"] = "ended";
  state["targets"].push_back(second);
  const Reply saved = put_state(state);
  ASSERT_EQ(saved.status, 200) << saved.body;
  const Target bob = api_.repository().get_target(bob_);
  EXPECT_EQ(bob.name, "Robert");
  EXPECT_EQ(bob.status, TargetStatus::ended);
  // The repeated entry must not add a third target to the seeded two.
  EXPECT_EQ(saved.json["targets"].size(), 2u);
}

TEST_F(WholeState, AReviewThatRefusesStoresNothing) {
  seed();
  // The verdict refuses by throwing and accepts by returning. The seeded persona's text contains
  // neither word.
  validator_->set_verdict([](const std::string& text) {
    if (text.find("bad") != std::string::npos) throw PersonaRejectedError();
    if (text.find("later") != std::string::npos) throw PersonaReviewUnavailable();
  });
  const Json before = api_.get("/api/state").json;
  for (const auto& [text, status, code] :
       {std::tuple{"bad text", 422, "custom_persona_rejected"},
        std::tuple{"later", 503, "persona_review_unavailable"}}) {
    SCOPED_TRACE(text);
    Json state = before;
    // Changed along with the new persona so that a save which kept the settings despite the
    // refusal would show in the final comparison.
    state["settings"]["checkIntervalSeconds"] = 77;
    state["customPersonas"].push_back(Json{{"id", "p-new"}, {"name", "New"}, {"text", text}});
    const Reply reply = put_state(state);
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.json, error_json(code));
    EXPECT_EQ(api_.get("/api/state").json, before);
  }
}

}  // namespace
}  // namespace pemble::test
