/*
 * Checks the parsing of a remote catalog by itself, then the sync that fetches, parses and stores
 * one. The JSON builders make a valid catalog, and the rejection cases break it in one or more
 * places, so the expected code shows which rule is applied first. The sync tests serve a chosen
 * answer from a loopback server and read the outcome back from a real repository. Their common
 * rule is that a catalog replaces the stored one as a whole or not at all.
 */
#include "remote/remote_catalog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/config.h"
#include "common/loopback_server.h"
#include "common/scoped_environment.h"
#include "common/temp_dir.h"
#include "storage/database.h"
#include "storage/repositories.h"
#include "storage/secret_store.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;

// The catalog token is a deployment value read from the environment when configuration first loads,
// which is before any test runs.
const bool catalog_token_set = [] {
  // The space, slash, plus and equals sign are characters that URL encoding would change; a test
  // below expects them in the header as they are.
  test::set_env("PEMBLE_APP_TOKEN", "catalog token/1+=");
  return true;
}();

// Contains both placeholders that the parser demands. The line break at the end shows whether the
// stored template is kept unchanged.
const char* const TEMPLATE = "你是{persona_text}。目前共有{total_messages}則訊息。\n";

// A persona that passes every rule. Its id is part of each text, so that values mixed up between
// two personas would be noticed.
Json persona_json(const std::string& id) {
  return Json{{"id", id},
              {"ageGroup", "50-65"},
              {"gender", "female"},
              {"name", {{"zh-TW", "林阿姨 " + id}, {"en", "Auntie Lin " + id}, {"ja", "林おばさん " + id}}},
              {"content", {{"zh-TW", "退休老師 " + id}, {"en", "Retired teacher " + id}, {"ja", "元教師 " + id}}},
              {"image", "/images/" + id + ".png"}};
}

// An empty list gives a catalog with an empty array, which the parser must refuse.
Json catalog_json(std::vector<Json> personas) {
  return Json{{"systemPromptTemplate", TEMPLATE}, {"basePersonas", Json(std::move(personas))}};
}

// Applies one change to the first persona of a valid catalog.
Json with_first_persona(const std::function<void(Json&)>& change) {
  // The second persona stays valid, so an error can only come from the change made to the first.
  Json catalog = catalog_json({persona_json("p1"), persona_json("p2")});
  change(catalog["basePersonas"][0]);
  return catalog;
}

TEST(ParseRemoteCatalog, NamesTheFirstBrokenRule) {
  struct Case {
    const char* label;
    Json payload;
    const char* code;
  };
  // Where a case breaks two rules, the code shows their order: the template comes before the
  // personas, the age group's value before the gender's presence, zh-TW before en, a missing image
  // before a wrong gender value. Reordering the parser's checks would change the codes that
  // callers get.
  const Case cases[] = {
      {"array body", Json::array({catalog_json({persona_json("p1")})}), "catalog_payload_invalid"},
      {"text body", "catalog", "catalog_payload_invalid"},
      {"template missing", Json{{"basePersonas", {persona_json("p1")}}}, "system_prompt_template_invalid"},
      {"template not text", Json{{"systemPromptTemplate", 7}, {"basePersonas", {persona_json("p1")}}},
       "system_prompt_template_invalid"},
      {"template lacks {total_messages}",
       Json{{"systemPromptTemplate", "{persona_text}"}, {"basePersonas", {persona_json("p1")}}},
       "system_prompt_template_invalid"},
      {"template lacks both placeholders, personas broken too",
       Json{{"systemPromptTemplate", "hello"}, {"basePersonas", Json::array()}}, "system_prompt_template_invalid"},
      {"personas missing", Json{{"systemPromptTemplate", TEMPLATE}}, "base_personas_invalid"},
      {"personas empty", catalog_json({}), "base_personas_invalid"},
      {"personas an object", Json{{"systemPromptTemplate", TEMPLATE}, {"basePersonas", persona_json("p1")}},
       "base_personas_invalid"},
      {"persona not an object", catalog_json({persona_json("p1"), "p2"}), "base_persona_invalid"},
      {"id blank", with_first_persona([](Json& p) { p["id"] = " \t "; }), "id_invalid"},
      {"id not text", with_first_persona([](Json& p) { p["id"] = 3; }), "id_invalid"},
      {"age group missing, no default", with_first_persona([](Json& p) { p.erase("ageGroup"); }), "ageGroup_invalid"},
      {"age group not one of the four", with_first_persona([](Json& p) { p["ageGroup"] = "18-20"; }),
       "base_persona_age_group_invalid"},
      {"age group value before the gender's presence",
       with_first_persona([](Json& p) {
         p["ageGroup"] = "old";
         p.erase("gender");
       }),
       "base_persona_age_group_invalid"},
      {"gender missing", with_first_persona([](Json& p) { p.erase("gender"); }), "gender_invalid"},
      {"name not an object", with_first_persona([](Json& p) { p["name"] = "Auntie Lin"; }), "name_invalid"},
      {"name lacks ja", with_first_persona([](Json& p) { p["name"].erase("ja"); }), "name_ja_invalid"},
      {"name zh-TW checked before en",
       with_first_persona([](Json& p) {
         // The English name is broken first here, yet the error must name zh-TW: the parser's
         // order decides, not the order of the changes.
         p["name"]["en"] = "";
         p["name"]["zh-TW"] = nullptr;
       }),
       "name_zh-TW_invalid"},
      {"content en only white space", with_first_persona([](Json& p) { p["content"]["en"] = "  \n"; }),
       "content_en_invalid"},
      {"content missing", with_first_persona([](Json& p) { p.erase("content"); }), "content_invalid"},
      {"image blank", with_first_persona([](Json& p) { p["image"] = ""; }), "image_invalid"},
      {"gender in another letter case", with_first_persona([](Json& p) { p["gender"] = "Female"; }),
       "base_persona_gender_invalid"},
      {"gender value checked after every presence rule",
       with_first_persona([](Json& p) {
         p["gender"] = "other";
         p.erase("image");
       }),
       "image_invalid"},
      {"personas checked in list order",
       catalog_json({persona_json("p1"), [] {
                       // The second persona lacks its id and the third is not even an object. The
                       // expected id error shows that each persona is checked completely before
                       // the next one is looked at.
                       Json p = persona_json("p2");
                       p.erase("id");
                       return p;
                     }(),
                     "p3"}),
       "id_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      parse_remote_catalog(c.payload);
      // Reached only if the parser did not throw. It records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << "accepted";
    } catch (const RemoteCatalogError& error) {
      EXPECT_EQ(error.code(), c.code);
    }
  }
}

TEST(ParseRemoteCatalog, TrimsPersonaTextsKeepsTheTemplateAndIgnoresExtraMembers) {
  Json payload = catalog_json({persona_json("p1")});
  // The template is the exception to the trimming: its spaces are part of the prompt and must
  // survive.
  payload["systemPromptTemplate"] = "  {persona_text} {total_messages}  ";
  payload["version"] = 12;
  Json& persona = payload["basePersonas"][0];
  persona["id"] = "  p1 ";
  // Accepted only because the value is trimmed before it is compared with the permitted groups;
  // the same goes for the gender below.
  persona["ageGroup"] = " 65+ ";
  persona["gender"] = " male\t";
  persona["name"]["zh-TW"] = " 王伯伯 ";
  // A further language is no error; it is left out of the result, like the unknown members
  // "version" and "favouriteColour".
  persona["name"]["ko"] = "ignored";
  persona["content"]["ja"] = "\n元教師\n";
  persona["image"] = " /images/p1.png ";
  persona["favouriteColour"] = "green";

  const RemoteCatalog catalog = parse_remote_catalog(payload);
  EXPECT_EQ(catalog.system_prompt_template, "  {persona_text} {total_messages}  ");
  ASSERT_EQ(catalog.base_personas.size(), 1u);
  const BasePersonaValues& parsed = catalog.base_personas[0];
  EXPECT_EQ(parsed.id, "p1");
  EXPECT_EQ(parsed.age_group, "65+");
  EXPECT_EQ(parsed.gender, "male");
  EXPECT_EQ(parsed.name_zh_tw, "王伯伯");
  EXPECT_EQ(parsed.name_en, "Auntie Lin p1");
  EXPECT_EQ(parsed.content_ja, "元教師");
  EXPECT_EQ(parsed.image, "/images/p1.png");
}

class SyncRemoteCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = std::make_shared<Database>(dir_ / "pemble.sqlite3", std::make_shared<MemorySecretStore>());
    database_->migrate();
    repository_ = std::make_shared<Repository>(database_);

    // Handlers are registered before the server starts. They run on its threads and so read the
    // answer under the mutex.
    site_.server().Get("/pemble-catalog.php", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> guard(mutex_);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    site_.server().Get("/stalled.php", [this](const httplib::Request&, httplib::Response& res) {
      site_.stall(10s);
      res.set_content(catalog_json({persona_json("late")}).dump(), "application/json");
    });
    site_.start();
  }

  // Decides what the catalog address serves from now on. Status and body change together under the
  // lock.
  void answer(int status, std::string body) {
    std::lock_guard<std::mutex> guard(mutex_);
    status_ = status;
    body_ = std::move(body);
  }

  // Keeps the order in which the repository lists the personas, so comparing the result checks the
  // order as well.
  std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    for (const auto& persona : repository_->list_base_personas()) ids.push_back(persona.id);
    return ids;
  }

  // Twenty stored personas under a known template, so that any change shows.
  void store_twenty() {
    std::vector<BasePersonaValues> twenty;
    for (int i = 0; i < 20; ++i) {
      BasePersonaValues p;
      p.id = "old-" + std::to_string(i);
      p.age_group = "20-35";
      p.gender = "male";
      // The texts may all be the same, but the ids must differ, since the storage refuses
      // duplicates.
      p.name_zh_tw = p.name_en = p.name_ja = "old";
      p.content_zh_tw = p.content_en = p.content_ja = "old";
      p.image = "/images/old.png";
      twenty.push_back(p);
    }
    // Stored directly through the repository, so that this preparation does not depend on the sync
    // being tested.
    repository_->replace_remote_catalog("old {persona_text} {total_messages}", twenty);
    // On failure this leaves only the helper; the calling test continues.
    ASSERT_EQ(stored_ids().size(), 20u);
  }

  test::TempDir dir_;
  std::shared_ptr<Database> database_;
  std::shared_ptr<Repository> repository_;
  test::LoopbackServer site_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
};

TEST_F(SyncRemoteCatalog, SendsTheAppHeadersAndNothingElse) {
  answer(200, catalog_json({persona_json("p1")}).dump());
  ASSERT_TRUE(sync_remote_catalog(*repository_, site_.url("/pemble-catalog.php")));

  ASSERT_EQ(site_.request_count(), 1u);
  const auto request = site_.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/pemble-catalog.php");
  // The token must travel in its header only, not in the address.
  EXPECT_EQ(request.query, "");
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.header("User-Agent"), "PembleApp/1.0.2");
  EXPECT_EQ(request.header("X-Pemble-App"), "desktop");
  EXPECT_EQ(request.header("X-Pemble-App-Version"), "1.0.2");
  EXPECT_EQ(request.header("X-Pemble-App-Token"), "catalog token/1+=");  // sent unchanged
}

TEST_F(SyncRemoteCatalog, AValidCatalogReplacesTheWholeStoredListInPayloadOrder) {
  store_twenty();
  Json third = persona_json("c-third");
  third["gender"] = " male ";
  // The ids are deliberately not in alphabetical order: sorted, a-alpha would come first, so the
  // expected list can only come from the payload's order.
  answer(200, catalog_json({persona_json("c-zeta"), persona_json("a-alpha"), third}).dump());

  ASSERT_TRUE(sync_remote_catalog(*repository_, site_.url("/pemble-catalog.php")));

  // Three ids and none of the twenty old ones: the list was replaced, not merged.
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"c-zeta", "a-alpha", "c-third"}));
  const auto stored = repository_->list_base_personas();
  // The place in the payload, counted from 0, is stored with each persona.
  EXPECT_EQ(stored[0].sort_order, 0);
  EXPECT_EQ(stored[2].sort_order, 2);
  EXPECT_EQ(stored[2].gender, "male");
  EXPECT_EQ(stored[1].age_group, "50-65");
  EXPECT_EQ(stored[1].name_ja, "林おばさん a-alpha");
  EXPECT_EQ(stored[1].content_en, "Retired teacher a-alpha");
  EXPECT_EQ(repository_->get_system_prompt_template(), TEMPLATE);
}

TEST_F(SyncRemoteCatalog, AnyFailureLeavesTheStoredCatalogAsItWas) {
  store_twenty();
  Json blank_content = catalog_json({persona_json("p1"), persona_json("p2")});
  // The fault is in the second persona, so a sync that stored each one as soon as it was checked
  // would already have changed the list.
  blank_content["basePersonas"][1]["content"]["en"] = "   ";
  const std::string valid = catalog_json({persona_json("p1")}).dump();
  struct Case {
    const char* label;
    int status;
    std::string body;
  };
  // The error statuses come with a valid body, so only the status can cause the refusal. Duplicate
  // ids pass the parser and fail in the storage, after the replacement has begun; the old list
  // must still be complete afterwards.
  const Case cases[] = {
      {"one invalid persona", 200, blank_content.dump()},
      {"error status", 500, valid},
      {"not found", 404, valid},
      {"not JSON", 200, "<html>maintenance</html>"},
      {"truncated JSON", 200, valid.substr(0, valid.size() / 2)},
      {"storage refuses duplicate ids", 200, catalog_json({persona_json("p1"), persona_json("p1")}).dump()},
  };
  // The twenty are stored once for all cases: each case must leave them untouched for the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    answer(c.status, c.body);
    EXPECT_FALSE(sync_remote_catalog(*repository_, site_.url("/pemble-catalog.php")));
    // Each case serves fewer than twenty personas, so even a partial replacement would change this
    // number.
    EXPECT_EQ(stored_ids().size(), 20u);
    // The template is checked too, since it must not be replaced without its personas.
    EXPECT_EQ(repository_->get_system_prompt_template(), "old {persona_text} {total_messages}");
  }
}

TEST_F(SyncRemoteCatalog, GivesUpOnAStalledEndpointAtItsTimeOut) {
  store_twenty();
  // The stalled answer is a valid catalog: storing it would show that the sync waited too long.
  EXPECT_FALSE(sync_remote_catalog(*repository_, site_.url("/stalled.php"), nullptr, 300ms));
  EXPECT_EQ(stored_ids().size(), 20u);
}

TEST_F(SyncRemoteCatalog, AnEmptyUrlSendsNothing) {
  EXPECT_FALSE(sync_remote_catalog(*repository_, ""));
  // White space alone counts as empty.
  EXPECT_FALSE(sync_remote_catalog(*repository_, " \t "));
  // The sync must not fall back to another address or try a request before it gives up.
  EXPECT_EQ(site_.request_count(), 0u);
}

}  // namespace
}  // namespace pemble
