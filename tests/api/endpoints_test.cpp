/*
 * Goes through the HTTP API endpoint by endpoint on a running server and compares whole JSON
 * answers where it can. Tables of cases are sent in order to one server, so the rows share its
 * database and may rely on what a test stored before them. After refusals the tests often read the
 * repository, because an error answer alone does not prove that nothing was stored. Fakes stand in
 * for the monitor, the persona review and the about page. The last two tests break or lock the
 * SQLite file through a second connection to see how failures are answered and logged.
 */
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "api/wire.h"
#include "api_harness.h"
#include "base/diagnostics.h"

namespace pemble::test {
namespace {

// The path is a std::string because some rows build it from ids that the server has just given
// out.
struct EndpointCase {
  const char* name;
  const char* method;
  std::string path;
  // None sends no body at all, which is not the same request as one with an empty object.
  std::optional<Json> body;
  int status;
  Json expected;  // the whole answer; null to check the status only
};

// Uses EXPECT throughout, so one failing row does not hide the rows after it, and the trace names
// the row that failed.
void run_cases(const ApiHarness& api, const std::vector<EndpointCase>& cases) {
  for (const EndpointCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply =
        c.body ? api.send_json(c.method, c.path, *c.body) : api.send(c.method, c.path);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // Null serves as the mark for a status check alone, so a row cannot ask for an answer that is
    // itself null.
    if (!c.expected.is_null()) {
      EXPECT_EQ(reply.json, c.expected);
    }
  }
}

// The default options leave monitor, about page and updates null. Reading the monitor status or
// the update state still works then, while calls that need the missing part answer 503.
TEST(Endpoints, WithoutCollaborators) {
  ApiHarness api;
  run_cases(api, {
                     {"health", "GET", "/api/health", std::nullopt, 200, Json{{"ok", true}}},
                     {"no update source means no update", "GET", "/api/update", std::nullopt, 200,
                      Json{{"checked", true}, {"updateAvailable", false}}},
                     {"no about loader", "GET", "/api/about", std::nullopt, 503,
                      error_json("about_content_unavailable")},
                     {"monitor status", "GET", "/api/monitor/status", std::nullopt, 200,
                      Json{{"enabled", false}, {"testMode", false}, {"status", "not_configured"}}},
                     {"monitor start", "POST", "/api/monitor/start", std::nullopt, 503,
                      error_json("monitor_not_configured")},
                     {"monitor stop", "POST", "/api/monitor/stop", std::nullopt, 503,
                      error_json("monitor_not_configured")},
                     {"monitor pause", "POST", "/api/monitor/pause", std::nullopt, 503,
                      error_json("monitor_not_configured")},
                     {"monitor resume", "POST", "/api/monitor/resume", std::nullopt, 503,
                      error_json("monitor_not_configured")},
                     {"dashboard of an empty database", "GET", "/api/dashboard", std::nullopt, 200,
                      Json{{"targetCount", 0},
                           {"totalRoundTrips", 0},
                           {"totalDurationMs", 0},
                           {"endedCount", 0}}},
                 });
  const Reply state = api.get("/api/state");
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(state.json["version"], 1);
  EXPECT_EQ(state.json["monitoringEnabled"], false);
  // Pins the size of the built-in catalog; adding a persona means changing this number.
  EXPECT_EQ(state.json["basePersonas"].size(), 24u);
  EXPECT_EQ(state.json["basePersonas"][0]["id"], base_persona_id());
  std::vector<std::string> keys;
  for (auto it = state.json.begin(); it != state.json.end(); ++it) keys.push_back(it.key());
  // The names are compared in order, and the order is not alphabetical, so this also requires that
  // Json keeps members as they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "monitoringEnabled", "monitorLastFailure",
                                            "settings", "providers", "basePersonas",
                                            "baseWeapons", "targets", "customPersonas",
                                            "customWeapons"}));
  // Without a failure the member is present with null and not left out, as the list of names above
  // requires.
  EXPECT_EQ(state.json["monitorLastFailure"], nullptr);
  // The built-in tactics with their names and texts in the three languages, so that a user can
  // choose one; the default tactic has no text.
  const Json& weapons = state.json["baseWeapons"];
  ASSERT_EQ(weapons.size(), 4u);
  // The default tactic has to come first, and its empty texts are spelled out here, which is why
  // the loop below starts at index 1.
  EXPECT_EQ(weapons[0], (Json{{"id", "persona-only"},
                              {"name", {{"zh-TW", "只用人設"}, {"en", "Persona only"}, {"ja", "ペルソナのみ"}}},
                              {"text", {{"zh-TW", ""}, {"en", ""}, {"ja", ""}}}}));
  for (const Json& weapon : {weapons[1], weapons[2], weapons[3]}) {
    SCOPED_TRACE(weapon.dump());
    for (const char* lang : {"zh-TW", "en", "ja"}) {
      EXPECT_FALSE(weapon["name"][lang].get<std::string>().empty());
      EXPECT_FALSE(weapon["text"][lang].get<std::string>().empty());
    }
  }
  EXPECT_EQ(weapons[2]["id"], "ask-someone-first");
}

TEST(Endpoints, ReachCollaboratorsThroughTheirInterfaces) {
  auto monitor = std::make_shared<FakeMonitor>();
  auto about = std::make_shared<FakeAboutLoader>();
  auto updates = std::make_shared<UpdateState>();
  // The result of the update check is set before the server starts, so the endpoint only has to
  // pass it on.
  updates->finish(Json{{"checked", true},
                       {"updateAvailable", true},
                       {"latestVersion", "1.0.3"},
                       {"downloads", {{"windows", "https://maker.example/Pemble.exe"}}}});
  ApiHarness api({.monitor = monitor, .about = about, .updates = updates});

  EXPECT_EQ(api.get("/api/update").json, updates->snapshot());

  EXPECT_EQ(api.get("/api/about").json, (Json{{"html", "<p>About</p>"}}));
  EXPECT_EQ(api.get("/api/about").status, 200);
  // The two requests above, one for the page and one for its status, make two loads; a cached page
  // would leave the count at 1.
  EXPECT_EQ(about->loads.load(), 2);  // fetched anew on every call
  // Switched after two successful loads, so the 503 also shows that no earlier page is served in
  // place of the failed one.
  about->fail = true;
  const Reply failed = api.get("/api/about");
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.json, error_json("about_content_unavailable"));

  // A refused start is still 200; the snapshot says why.
  const Reply started = api.send("POST", "/api/monitor/start");
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.json["status"], "target_required");
  EXPECT_EQ(monitor->starts, 1);
  // Nothing touches the fake between the request and this line, so its snapshot is still the one
  // that was answered.
  EXPECT_EQ(started.json, monitor_snapshot_for_api(monitor->snapshot()));

  // Changed behind the server's back: the next state must show it, so the flag has to be asked of
  // the monitor for each answer.
  monitor->set_enabled(true);
  EXPECT_EQ(api.get("/api/state").json["monitoringEnabled"], true);
  // The monitor's lasting failure reaches both answers.
  monitor->set_last_failure(MonitorFailure{"Kevin", "send_failed", "2026-05-01T08:30:00+00:00"});
  const Json failure = {
      {"target", "Kevin"}, {"message", "send_failed"}, {"at", "2026-05-01T08:30:00+00:00"}};
  // The same failure is expected in two places under different names, monitorLastFailure in the
  // state and lastFailure in the monitor status.
  EXPECT_EQ(api.get("/api/state").json["monitorLastFailure"], failure);
  EXPECT_EQ(api.get("/api/monitor/status").json["lastFailure"], failure);
  EXPECT_EQ(api.get("/api/monitor/status").json, monitor_snapshot_for_api(monitor->snapshot()));
  const Reply stopped = api.send("POST", "/api/monitor/stop");
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.json["enabled"], false);
  EXPECT_EQ(monitor->stops, 1);
}

// The sentences are written out as literals here, because error_json takes its text from
// error_message and would agree with any wording.
TEST(Endpoints, EveryErrorSaysInASentenceWhatItsCodeMeans) {
  ApiHarness api;
  struct Case {
    const char* name;
    Reply reply;
    const char* code;
    const char* message;
  };
  // The requests are sent while this array is being built, from top to bottom, and the loop below
  // only looks at the replies.
  const Case cases[] = {
      {"no token", api.send_without_token("GET", "/api/state"), "token_required",
       "This request needs the API's access token."},
      {"a missing target", api.send("POST", "/api/targets/target-gone/end"), "target_not_found",
       "There is no such target."},
      {"an unknown kind", api.send_json("POST", "/api/catalog/custom/personas",
                                        Json{{"name", "May"}, {"text", "A teacher."}}),
       "catalog_kind_not_found", "The kind must be persona or weapon."},
      {"no monitor", api.send("POST", "/api/monitor/start"), "monitor_not_configured",
       "Monitoring is not available in this run of Pemble."},
      {"an unknown address", api.get("/api/nothing-here"), "not_found",
       "There is nothing at this address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reply.json["code"], c.code) << c.reply.body;
    EXPECT_EQ(c.reply.json["message"], c.message);
  }
  // A code without a sentence of its own gets a general one.
  EXPECT_EQ(error_message("a_code_without_words"), "The request could not be carried out.")
      << "never the code itself";
}

TEST(Endpoints, ACompatibleServerIsSetUpBesideTheOpenAiAccountWithItsOwnMaskedKey) {
  ApiHarness api;
  // Without the build's hosted key the rows are the OpenAI account and a compatible server, each
  // with the settings it takes.
  const Json rows = {
      {{"id", "openai"}, {"fields", {"apiKey", "model"}}, {"keyRequired", true}},
      {{"id", "compatible"}, {"fields", {"baseUrl", "apiKey", "model"}}, {"keyRequired", false}}};
  // Both endpoints must give the same rows in the same order.
  EXPECT_EQ(api.get("/api/providers").json, rows);
  EXPECT_EQ(api.get("/api/state").json["providers"], rows);

  Json body = settings_body();
  body["aiProvider"] = "openai";
  // Stored first, so that the switch to the other provider below has a key to keep.
  body["openAiApiKey"] = "sk-openai-9999";
  ASSERT_EQ(api.send_json("PUT", "/api/settings", body).status, 200);

  body["aiProvider"] = "compatible";
  // The mask is four bullets and the last four characters, so sk-openai-9999 is shown as ••••9999.
  // Sent back like this, it must mean that the stored key stays and not become the key itself.
  body["openAiApiKey"] = "••••9999";
  body["compatibleBaseUrl"] = "http://127.0.0.1:8080/v1";
  body["compatibleApiKey"] = "local-key-5678";
  body["compatibleModel"] = "llava";
  const Reply stored = api.send_json("PUT", "/api/settings", body);
  ASSERT_EQ(stored.status, 200) << stored.body;
  // The second key is masked by the same rule: local-key-5678 ends in 5678.
  EXPECT_EQ(stored.json["compatibleApiKey"], "••••5678");
  EXPECT_EQ(stored.json["compatibleApiKeySet"], true);
  EXPECT_EQ(stored.json["openAiApiKey"], "••••9999");
  // The repository gives the keys in full, so this shows what was stored, where the answer shows
  // only masks.
  Settings settings = api.repository().get_settings();
  EXPECT_EQ(settings.openai_api_key, "sk-openai-9999") << "the OpenAI key is never sent elsewhere";
  EXPECT_EQ(settings.compatible_api_key, "local-key-5678");

  // An older front end's body, without the compatible members, keeps them; the mask keeps the key.
  Json older = settings_body();
  older["aiProvider"] = "compatible";
  EXPECT_EQ(api.send_json("PUT", "/api/settings", older).status, 200);
  // The body still holds the full key from the first request, so the mask has to be put in for
  // this check to mean anything.
  body["compatibleApiKey"] = stored.json["compatibleApiKey"];
  EXPECT_EQ(api.send_json("PUT", "/api/settings", body).status, 200);
  settings = api.repository().get_settings();
  EXPECT_EQ(settings.compatible_base_url, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(settings.compatible_api_key, "local-key-5678");
  // Neither the older body nor the mask may have changed the three compatible settings.
  EXPECT_EQ(settings.compatible_model, "llava");

  // Each address lacks something else: the first has no http scheme, the second has a different
  // one, and the third has no host.
  for (const char* address : {"127.0.0.1:8080", "ftp://127.0.0.1/v1", "http://"}) {
    SCOPED_TRACE(address);
    body["compatibleBaseUrl"] = address;
    const Reply refused = api.send_json("PUT", "/api/settings", body);
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.json["detail"][0]["loc"], (Json{"body", "compatibleBaseUrl"}));
  }
  // The address from before the three refusals is still the stored one.
  EXPECT_EQ(api.repository().get_settings().compatible_base_url, "http://127.0.0.1:8080/v1");
}

// The endpoint takes minutes and hands the monitor seconds; the fake keeps those seconds, so the
// conversion can be checked.
TEST(Endpoints, PauseAndResumeGoToTheMonitorsOwnPause) {
  auto monitor = std::make_shared<FakeMonitor>();
  ApiHarness api({.monitor = monitor});
  // Nothing to pause while monitoring is off.
  const Reply off = api.send_json("POST", "/api/monitor/pause", Json::object());
  EXPECT_EQ(off.status, 409);
  // The fake's pause_for returns false while it is disabled, and the endpoint turns that into this
  // conflict.
  EXPECT_EQ(off.json, error_json("monitor_not_running"));

  monitor->set_enabled(true);
  struct Case {
    const char* name;
    std::optional<Json> body;  // none: no body at all
    int status;
    double seconds;  // the pause asked of the monitor; 0 for none
  };
  // Accepted minutes are multiplied by 60: 1 gives 60, 1440 gives 86400, and a body without
  // minutes gives 30 times 60, which is 1800. The bounds are 1 and 1440, so 0 and 1441 are the
  // nearest refused values. The text 5 passes as a number, but true does not.
  const Case cases[] = {
      {"no body: half an hour", std::nullopt, 200, 1800},
      {"an empty object: half an hour", Json::object(), 200, 1800},
      {"one minute", Json{{"minutes", 1}}, 200, 60},
      {"a whole day", Json{{"minutes", 1440}}, 200, 86400},
      {"numeric text", Json{{"minutes", "5"}}, 200, 300},
      {"none", Json{{"minutes", 0}}, 422, 0},
      {"over a day", Json{{"minutes", 1441}}, 422, 0},
      {"negative", Json{{"minutes", -5}}, 422, 0},
      {"a fraction", Json{{"minutes", 1.5}}, 422, 0},
      {"not a number", Json{{"minutes", true}}, 422, 0},
      {"not an object", Json::array({30}), 422, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake also keeps refused pauses, so the one from the request above and those of earlier
    // rows must go first.
    monitor->pauses.clear();
    const Reply reply = c.body ? api.send_json("POST", "/api/monitor/pause", *c.body)
                               : api.send("POST", "/api/monitor/pause");
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      // Compares the whole list, so a second call to the monitor would fail as well.
      EXPECT_EQ(monitor->pauses, std::vector<double>{c.seconds});
      EXPECT_EQ(reply.json, monitor_snapshot_for_api(monitor->snapshot()));
      EXPECT_EQ(reply.json["paused"], true);
      // The fake gives this same time for any length, so the check is about the field being passed
      // on and not about the sum.
      EXPECT_EQ(reply.json["pausedUntil"], "2027-01-04T04:00:00.000000+00:00");
    } else {
      // The body has to be checked before the monitor is called, or the fake would have recorded a
      // length.
      EXPECT_TRUE(monitor->pauses.empty()) << "a refused body pauses nothing";
      EXPECT_TRUE(reply.json.contains("detail")) << reply.body;
    }
  }

  const Reply resumed = api.send("POST", "/api/monitor/resume");
  EXPECT_EQ(resumed.status, 200);
  EXPECT_EQ(resumed.json["paused"], false);
  // The end of the pause is cleared to null along with the flag.
  EXPECT_EQ(resumed.json["pausedUntil"], nullptr);
  // Resuming without a pause answers the snapshot as it stands.
  EXPECT_EQ(api.send("POST", "/api/monitor/resume").status, 200);
  // The second resume reached the monitor too, although there was nothing left to resume.
  EXPECT_EQ(monitor->resumes, 2);
}

// Walks one database through a chain of saves, so the later checks depend on what the earlier ones
// stored.
TEST(Endpoints, Settings) {
  ApiHarness api;
  Json body = settings_body();
  body["aiProvider"] = "openai";
  body["openAiApiKey"] = "sk-proj-secret-1234";
  body["openAiModel"] = "gpt-test";
  const Reply stored = api.send_json("PUT", "/api/settings", body);
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(stored.json, (Json{{"aiProvider", "openai"},
                               {"openAiApiKey", "\u2022\u2022\u2022\u20221234"},
                               {"openAiApiKeySet", true},
                               {"openAiModel", "gpt-test"},
                               {"checkIntervalSeconds", 10},
                               {"replyDelayMinSeconds", 15},
                               {"replyDelayMaxSeconds", 45},
                               {"replyMode", "auto"},
                               {"draftExpiryMinutes", 30},
                               {"idleSecondsBeforeActing", 20},
                               {"compatibleBaseUrl", ""},
                               {"compatibleApiKey", ""},
                               {"compatibleApiKeySet", false},
                               {"compatibleModel", ""}}));

  // The full key is stored even though the answer shows only its mask.
  EXPECT_EQ(api.repository().get_settings().openai_api_key, "sk-proj-secret-1234");

  // The idle time is stored when given and kept by a body that leaves it out.
  body["idleSecondsBeforeActing"] = 0;
  // 0 is a valid idle time and must not be taken for a missing one, which would give the default
  // of 20.
  EXPECT_EQ(api.send_json("PUT", "/api/settings", body).json["idleSecondsBeforeActing"], 0);
  body.erase("idleSecondsBeforeActing");
  EXPECT_EQ(api.send_json("PUT", "/api/settings", body).json["idleSecondsBeforeActing"], 0);
  EXPECT_EQ(api.repository().get_settings().idle_seconds_before_acting, 0);

  // The mask sent back keeps the key; another value replaces it.
  body["openAiApiKey"] = stored.json["openAiApiKey"];
  // Changed along with the mask to prove that the request was carried out: a body that was ignored
  // would keep the key as well.
  body["checkIntervalSeconds"] = 20;
  EXPECT_EQ(api.send_json("PUT", "/api/settings", body).status, 200);
  EXPECT_EQ(api.repository().get_settings().openai_api_key, "sk-proj-secret-1234");
  EXPECT_EQ(api.repository().get_settings().check_interval_seconds, 20);

  // A body without key and model keeps the stored key and stores the default model.
  Json bare = settings_body();
  bare.erase("aiProvider");
  // The field is also accepted under its name with an underscore, so the camel-case one is removed
  // to test this one alone.
  bare["ai_provider"] = "pemble";
  const Reply replaced = api.send_json("PUT", "/api/settings", bare);
  EXPECT_EQ(replaced.status, 200);
  EXPECT_EQ(replaced.json["openAiApiKeySet"], true);
  EXPECT_EQ(replaced.json["openAiApiKey"], "\u2022\u2022\u2022\u20221234");
  Settings settings = api.repository().get_settings();
  EXPECT_EQ(settings.openai_api_key, "sk-proj-secret-1234");
  // Only the empty text clears it.
  bare["openAiApiKey"] = "";
  EXPECT_EQ(api.send_json("PUT", "/api/settings", bare).json["openAiApiKeySet"], false);
  // From here on this copy is the state that the refused requests below must leave as it is.
  settings = api.repository().get_settings();
  EXPECT_EQ(settings.openai_api_key, "");
  // gpt-test was stored before, so the default here shows that a left-out model is reset, unlike a
  // left-out key.
  EXPECT_EQ(settings.openai_model, "gpt-5.5");
  EXPECT_EQ(settings.ai_provider, "pemble");

  struct Refused {
    const char* name;
    // Raw text and not Json, so that a body which does not parse can be sent too.
    std::string body;
    // Null where the test makes no claim about the place of the error.
    Json loc;
  };
  Json inverted = settings_body();
  // Both delays are valid alone, and only their order is wrong, 29 being below 30. The error
  // therefore belongs to the body as a whole and names no field.
  inverted["replyDelayMinSeconds"] = 30;
  inverted["replyDelayMaxSeconds"] = 29;
  Json zero = settings_body();
  zero["checkIntervalSeconds"] = 0;
  Json restless = settings_body();
  restless["idleSecondsBeforeActing"] = -5;
  const Refused refused[] = {
      {"maximum below minimum", inverted.dump(), Json::array({"body"})},
      {"a negative idle time", restless.dump(), Json::array({"body", "idleSecondsBeforeActing"})},
      {"interval 0", zero.dump(), Json::array({"body", "checkIntervalSeconds"})},
      {"not JSON", "{nope", nullptr},
      {"not an object", "[1]", Json::array({"body"})},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    const Reply reply = api.send("PUT", "/api/settings", r.body);
    EXPECT_EQ(reply.status, 422);
    ASSERT_TRUE(reply.json.contains("detail")) << reply.body;
    if (!r.loc.is_null()) {
      EXPECT_EQ(reply.json["detail"][0]["loc"], r.loc);
    }
    // Compared after each row and over all settings, so a body that is stored in part before it is
    // refused would be noticed.
    EXPECT_EQ(api.repository().get_settings(), settings);  // nothing stored
  }
}

// Follows Alice and Bob through creation, refused changes, rename, ending, revival and deletion;
// the steps build on each other and cannot be reordered.
TEST(Endpoints, Targets) {
  ApiHarness api;
  // New names as LINE shows them: any script, spaces and punctuation.
  for (const char* name : {"王小明", "Amy Chen", "投資顧問 Kevin", "J.-P. O'Neil"}) {
    SCOPED_TRACE(name);
    const Reply reply = api.send_json("POST", "/api/targets", target_body(name));
    EXPECT_EQ(reply.status, 201) << reply.body;
    EXPECT_EQ(reply.json["name"], name);
    // Removed again at once, so that the count of two targets further down holds.
    api.send("DELETE", "/api/targets/" + reply.json.value("id", std::string()));
  }
  const Reply created = api.send_json("POST", "/api/targets", target_body("Alice"));
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.json["id"];
  EXPECT_TRUE(id.starts_with("target-"));
  // The tactic and replyEnabled were not in the request, so persona-only and false are the
  // server's defaults. The three times are present with null until something happens.
  EXPECT_EQ(created.json, (Json{{"id", id},
                                {"name", "Alice"},
                                {"ageGroup", "20-35"},
                                {"gender", "female"},
                                {"personaId", base_persona_id()},
                                {"personaSource", "base"},
                                {"weaponId", "persona-only"},
                                {"weaponSource", "base"},
                                {"replyEnabled", false},
                                {"status", "active"},
                                {"roundTrips", 0},
                                {"firstReplyAt", nullptr},
                                {"lastReplyAt", nullptr},
                                {"endedAt", nullptr}}));

  Json with_weapon = target_body("Bob");
  // Bob starts with a tactic and with replies on, neither of them a default, so that the rename
  // below can show both being reset.
  with_weapon["weaponId"] = "one-step-at-a-time";
  with_weapon["replyEnabled"] = true;
  const std::string bob = api.send_json("POST", "/api/targets", with_weapon).json["id"];

  // The bodies for Carol differ from a valid one in a single field, so each refusal has one
  // possible cause, and she is never created.
  Json bad_persona = target_body("Carol");
  bad_persona["personaId"] = "no-such-persona";
  Json bad_weapon = target_body("Carol");
  bad_weapon["weaponId"] = "no-such-weapon";
  Json custom_weapon_missing = target_body("Carol");
  // Only the source is changed. The id falls back to persona-only, which is a built-in tactic, so
  // a search among the custom ones finds nothing.
  custom_weapon_missing["weaponSource"] = "custom";
  Json bad_gender = target_body("Carol");
  // The gender must match exactly, whereas target names are compared without regard to case, as
  // ALICE against Alice shows below.
  bad_gender["gender"] = "Female";
  // The two conflicts need Alice and Bob to exist already, and none of the rows may change the
  // data.
  run_cases(
      api, {
               {"a blank name", "POST", "/api/targets", target_body("  "), 400,
                error_json("invalid_target_name")},
               {"a name with a line break", "POST", "/api/targets", target_body("a\nb"), 400,
                error_json("invalid_target_name")},
               {"a name differing only in case", "POST", "/api/targets", target_body("ALICE"), 409,
                error_json("duplicate_target_name")},
               {"an unknown persona", "POST", "/api/targets", bad_persona, 404,
                error_json("persona_not_found")},
               {"an unknown tactic", "POST", "/api/targets", bad_weapon, 404,
                error_json("weapon_not_found")},
               {"persona-only is no custom tactic", "POST", "/api/targets", custom_weapon_missing,
                404, error_json("weapon_not_found")},
               {"a gender in another case", "POST", "/api/targets", bad_gender, 422, nullptr},
               {"update of an unknown target", "PUT", "/api/targets/target-none",
                target_body("Zed"), 404, error_json("target_not_found")},
               {"update to another target's name", "PUT", "/api/targets/" + bob,
                target_body("alice"), 409, error_json("duplicate_target_name")},
               {"reply toggle of an unknown target", "PATCH", "/api/targets/target-none/reply",
                Json{{"replyEnabled", true}}, 404, error_json("target_not_found")},
               {"reply toggle that is no boolean", "PATCH", "/api/targets/" + id + "/reply",
                Json{{"replyEnabled", "maybe"}}, 422, nullptr},
               {"end an unknown target", "POST", "/api/targets/target-none/end", std::nullopt, 404,
                error_json("target_not_found")},
               {"revive an unknown target", "POST", "/api/targets/target-none/revive", std::nullopt,
                404, error_json("target_not_found")},
               {"export of an unknown target", "GET", "/api/targets/target-none/export",
                std::nullopt, 404, error_json("target_not_found")},
           });
  // Still just Alice and Bob, so no refused request has left a target behind.
  EXPECT_EQ(api.repository().list_targets().size(), 2u);

  // A rename is not bound by the new-target rule; a body without tactic fields resets them.
  const Reply renamed = api.send_json("PUT", "/api/targets/" + bob, target_body("Bob Smith"));
  EXPECT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.json["name"], "Bob Smith");
  // Bob had one-step-at-a-time before; an update replaces these fields and does not merge them.
  EXPECT_EQ(renamed.json["weaponId"], "persona-only");
  EXPECT_EQ(renamed.json["replyEnabled"], false);

  EXPECT_EQ(api.send_json("PATCH", "/api/targets/" + id + "/reply", Json{{"replyEnabled", true}})
                .json["replyEnabled"],
            true);
  // A toggle without its field switches replies off. This differs from the settings, where a
  // left-out field can keep its value.
  EXPECT_EQ(
      api.send_json("PATCH", "/api/targets/" + id + "/reply", Json::object()).json["replyEnabled"],
      false);

  const Reply ended = api.send("POST", "/api/targets/" + id + "/end");
  EXPECT_EQ(ended.json["status"], "ended");
  // The time itself changes from run to run, so only its type is checked.
  EXPECT_TRUE(ended.json["endedAt"].is_string());
  // Replies may be switched on for an ended target; the monitor ignores it anyway.
  EXPECT_EQ(api.send_json("PATCH", "/api/targets/" + id + "/reply", Json{{"replyEnabled", true}})
                .json["replyEnabled"],
            true);
  const Reply revived = api.send("POST", "/api/targets/" + id + "/revive");
  EXPECT_EQ(revived.json["status"], "active");
  // Replies were switched on just above, so this false is the work of the revival, and the user
  // has to switch them on again.
  EXPECT_EQ(revived.json["replyEnabled"], false);
  EXPECT_TRUE(revived.json["endedAt"].is_null());

  const Reply removed = api.send("DELETE", "/api/targets/" + id);
  EXPECT_EQ(removed.status, 204);
  // A 204 answer has no content, so the body must be empty.
  EXPECT_EQ(removed.body, "");
  // Deleting is not silently repeatable: the second try finds no target and says so.
  EXPECT_EQ(api.send("DELETE", "/api/targets/" + id).json, error_json("target_not_found"));
}

TEST(Endpoints, ExportHoldsTheWholeConversationOldestFirst) {
  ApiHarness api;
  const std::string id = api.send_json("POST", "/api/targets", target_body("Alice")).json["id"];
  const Reply empty = api.get("/api/targets/" + id + "/export");
  EXPECT_EQ(empty.status, 200);
  // A target without messages exports an empty list, not null and not a missing member.
  EXPECT_EQ(empty.json["messages"], Json::array());
  EXPECT_EQ(empty.json["target"]["id"], id);

  api.repository().record_exchange(id, "hello there", "who is this?");
  api.repository().record_exchange(id, "your parcel", "which parcel?");
  const Reply full = api.get("/api/targets/" + id + "/export");
  // Two exchanges of two messages each make four; even positions hold what came in and odd ones
  // the answers.
  ASSERT_EQ(full.json["messages"].size(), 4u);
  const Json first = full.json["messages"][0];
  // The text of the object starts with a brace, so position 1 means that id is its first member.
  EXPECT_EQ(first.dump().find("\"id\":"), 1u);
  EXPECT_EQ(first["target_id"], id);
  EXPECT_EQ(first["role"], "scammer");
  EXPECT_EQ(first["content"], "hello there");
  EXPECT_EQ(full.json["messages"][1]["role"], "assistant");
  // Both halves of an exchange carry the same time, so the time alone cannot put the question
  // before the answer.
  EXPECT_EQ(full.json["messages"][1]["created_at"], first["created_at"]);
  EXPECT_EQ(full.json["messages"][3]["content"], "which parcel?");
  EXPECT_EQ(full.json["target"]["roundTrips"], 2);
}

TEST(Endpoints, CustomItems) {
  auto validator = std::make_shared<RecordingValidator>();
  ApiHarness api({.validator = validator});
  Json settings = settings_body();
  // The settings are saved before the first persona, so that the review can be seen to receive
  // this very key.
  settings["aiProvider"] = "openai";
  settings["openAiApiKey"] = "sk-review-key-0001";
  api.send_json("PUT", "/api/settings", settings);

  const Reply persona = api.send_json("POST", "/api/catalog/custom/persona",
                                      custom_body("Aunt", "A retired teacher."));
  ASSERT_EQ(persona.status, 201) << persona.body;
  const std::string persona_id = persona.json["id"];
  // Ids made by the server start with the kind, unlike my-own-id below, which the caller chose.
  EXPECT_TRUE(persona_id.starts_with("custom-persona-"));
  ASSERT_EQ(validator->reviews.size(), 1u);
  EXPECT_EQ(validator->reviews[0].first, "A retired teacher.");
  EXPECT_EQ(validator->reviews[0].second.openai_api_key,
            "sk-review-key-0001");  // the stored settings

  // Tactics are never reviewed, links or not.
  const Reply weapon = api.send_json("POST", "/api/catalog/custom/weapon",
                                     custom_body("Slow", "See https://x.example first."));
  EXPECT_EQ(weapon.status, 201);
  // Still the one review of the persona above.
  EXPECT_EQ(validator->reviews.size(), 1u);
  const std::string weapon_id = weapon.json["id"];

  // An id that does not exist yet is created under that id.
  const Reply put_new = api.send_json("PUT", "/api/catalog/custom/persona/my-own-id",
                                      custom_body("Uncle", "A farmer."));
  // The answer is 200 and not 201, although the item is new.
  EXPECT_EQ(put_new.status, 200);
  EXPECT_EQ(put_new.json["id"], "my-own-id");

  Json used = target_body("Dana");
  // Dana uses the persona, which is what makes its deletion a conflict in the table below.
  used["personaId"] = persona_id;
  used["personaSource"] = "custom";
  ASSERT_EQ(api.send_json("POST", "/api/targets", used).status, 201);

  // The rows need the persona, the tactic and Dana from above. The second has two faults, a wrong
  // kind and a body without text, and its 422 shows which is looked at first.
  run_cases(
      api, {
               {"a plural kind", "POST", "/api/catalog/custom/personas", custom_body("X", "y"), 404,
                error_json("catalog_kind_not_found")},
               {"an invalid body is refused before the kind", "POST",
                "/api/catalog/custom/personas", Json{{"name", "X"}}, 422, nullptr},
               {"a duplicate name in the kind", "POST", "/api/catalog/custom/persona",
                custom_body("aunt", "Other."), 409, error_json("duplicate_custom_name")},
               {"an id of the other kind", "PUT", "/api/catalog/custom/persona/" + weapon_id,
                custom_body("Taken", "Over."), 404, error_json("custom_item_not_found")},
               {"text of 12001 characters", "POST", "/api/catalog/custom/weapon",
                custom_body("Long", std::string(12001, 'x')), 422, nullptr},
               {"delete of an item in use", "DELETE", "/api/catalog/custom/persona/" + persona_id,
                std::nullopt, 409, error_json("custom_item_in_use")},
               {"delete of a missing item", "DELETE", "/api/catalog/custom/persona/custom-none",
                std::nullopt, 404, error_json("custom_item_not_found")},
               {"delete with a wrong kind", "DELETE", "/api/catalog/custom/tactic/" + weapon_id,
                std::nullopt, 404, error_json("catalog_kind_not_found")},
           });
  // The refused update named this tactic's id under the other kind, and must not have overwritten
  // it.
  EXPECT_EQ(api.repository().get_custom_item(ItemKind::weapon, weapon_id).name, "Slow");
  // 12000 characters is the longest text accepted. The name Long was also used for the refused
  // one, and since names are unique within a kind, the 201 shows that one was not stored.
  EXPECT_EQ(api.send_json("POST", "/api/catalog/custom/weapon",
                          custom_body("Long", std::string(12000, 'x')))
                .status,
            201);
  // No target uses this tactic, so it can be deleted, unlike the persona.
  EXPECT_EQ(api.send("DELETE", "/api/catalog/custom/weapon/" + weapon_id).status, 204);

  // The review's verdicts, with nothing stored on a refusal.
  validator->set_verdict([](const std::string& text) {
    // A word in the text picks the verdict; a text with neither word is accepted. The exceptions
    // pass through the fake to the endpoint that asked for the review.
    if (text.find("reject") != std::string::npos) throw PersonaRejectedError();
    if (text.find("offline") != std::string::npos) throw PersonaReviewUnavailable();
  });
  const Reply rejected =
      api.send_json("POST", "/api/catalog/custom/persona", custom_body("R", "please reject"));
  // A refusal by the review is the caller's matter and gives 422, while a review that could not
  // take place gives 503 below, as the same text may pass later.
  EXPECT_EQ(rejected.status, 422);
  EXPECT_EQ(rejected.json, error_json("custom_persona_rejected"));
  const Reply unavailable = api.send_json("PUT", "/api/catalog/custom/persona/" + persona_id,
                                          custom_body("Aunt", "offline"));
  EXPECT_EQ(unavailable.status, 503);
  EXPECT_EQ(unavailable.json, error_json("persona_review_unavailable"));
  // The update must wait for the verdict, so the stored text is still the old one.
  EXPECT_EQ(api.repository().get_custom_item(ItemKind::persona, persona_id).text,
            "A retired teacher.");
  // Aunt and Uncle; the rejected R was not added.
  EXPECT_EQ(api.repository().list_custom_items(ItemKind::persona).size(), 2u);
}

TEST(Endpoints, AFailureNoMappingCoversIsAGeneric500AndTheServerGoesOn) {
  ApiHarness api;
  // Shows that the endpoint works before the table is gone, so the failure below has no other
  // cause.
  ASSERT_EQ(api.get("/api/dashboard").status, 200);
  // Take a table away from under the server: the connections it keeps fail their next read.
  SQLite::Database(api.database()->path(), SQLite::OPEN_READWRITE).exec("DROP TABLE targets");
  const Reply broken = api.get("/api/dashboard");
  EXPECT_EQ(broken.status, 500);
  // Plain text and not the usual code and message, so nothing of the database error reaches the
  // client.
  EXPECT_EQ(broken.body, "Internal Server Error");
  EXPECT_EQ(api.get("/api/health").status, 200);
}

// The lines of the diagnostic log whose event is `event`.
std::vector<Json> logged(const std::filesystem::path& log, const std::string& event) {
  std::vector<Json> found;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) {
    // A line that is not JSON gives a discarded value and no exception.
    const Json record = Json::parse(line, nullptr, false);
    // The type is checked first, because value() throws on anything but an object.
    if (record.is_object() && record.value("event", "") == event) found.push_back(record);
  }
  return found;
}

TEST(Endpoints, ADatabaseHeldPastTheBusyWaitIsA503WithRetryAfterAndEvery5xxIsLogged) {
  TempDir logs;
  const auto log = logs / "pemble.log";
  // Logging is on before the server exists, and the block below ends the server before the log is
  // read, so no request is still running then.
  configure_diagnostics(log, true);
  {
    ApiHarness api;
    // Another connection holds the write lock for longer than the 10-second busy wait.
    SQLite::Database holder(api.database()->path().string(), SQLite::OPEN_READWRITE);
    // IMMEDIATE takes the write lock at once. A plain BEGIN would wait for the first write, and
    // the request would find the database free.
    holder.exec("BEGIN IMMEDIATE");
    const Reply busy = api.send_json("POST", "/api/targets", target_body("HeldBack"));
    // Released before the checks, so that the second attempt below can write.
    holder.exec("ROLLBACK");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.json, error_json("database_busy"));
    EXPECT_EQ(busy.header("Retry-After"), "1");
    // The same name goes in now, so the request answered with 503 had stored nothing and trying
    // again is worthwhile.
    EXPECT_EQ(api.send_json("POST", "/api/targets", target_body("HeldBack")).status, 201);

    // A failure that no mapping covers is logged the same way.
    SQLite::Database(api.database()->path(), SQLite::OPEN_READWRITE).exec("DROP TABLE targets");
    EXPECT_EQ(api.get("/api/dashboard").status, 500);
  }
  configure_diagnostics(log, false);

  const std::vector<Json> failures = logged(log, "request_failed");
  // One record for the busy database and one for the dropped table, in that order; the successful
  // request between them leaves none.
  ASSERT_EQ(failures.size(), 2u) << read_file(log);
  EXPECT_EQ(failures[0]["status"], 503);
  EXPECT_EQ(failures[0]["code"], "database_busy");
  EXPECT_EQ(failures[0]["path"], "/api/targets");
  // A missing field reads as empty text here, so it fails the check and does not throw.
  EXPECT_FALSE(failures[0].value("error_type", "").empty());
  // SQLite describes the condition as a locked database, so its own words must reach the log.
  EXPECT_NE(failures[0].value("error", "").find("locked"), std::string::npos) << failures[0];
  EXPECT_EQ(failures[1]["status"], 500);
  EXPECT_FALSE(failures[1].value("error_type", "").empty());
  // Neither a body nor the token is ever written.
  EXPECT_EQ(read_file(log).find("HeldBack"), std::string::npos);
  // The token came with each request above, including the two that failed.
  EXPECT_EQ(read_file(log).find(ApiHarness::TOKEN), std::string::npos);
}

}  // namespace
}  // namespace pemble::test
