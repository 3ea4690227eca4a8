/*
 * Checks the request-body parsers with tables of bodies. A table row names a case, gives a body
 * and lists the error locations that the parser must report, with an empty list meaning that the
 * body passes. The helpers build one valid body per payload kind and change single members, so a
 * row shows just what differs from a body known to pass. Failures travel as ValidationError, which
 * is flattened to its locations for comparison. The last tests cover the stage before field rules,
 * where raw text becomes a JSON object, and the small body that switches replies.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/payloads.h"

namespace pemble {
namespace {

// The body with the changes made: a null removes its member.
Json changed(Json body, const Json& changes) {
  // The body is a copy, so the caller's value is untouched. A null can therefore never reach a
  // parser through this helper: the member is missing instead, and a test of a real null has to
  // build its body directly.
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null()) {
      body.erase(key);
    } else {
      body[key] = value;
    }
  }
  return body;
}

// Holds just the four required members, so optional ones such as the idle time and the model are
// absent unless a case adds them. With no changes the body must pass, or every row built on it
// loses its meaning.
Json settings(const Json& changes = Json::object()) {
  return changed({{"aiProvider", "pemble"},
                  {"checkIntervalSeconds", 10},
                  {"replyDelayMinSeconds", 15},
                  {"replyDelayMaxSeconds", 45}},
                 changes);
}

Json target(const Json& changes = Json::object()) {
  return changed({{"name", "Alice"},
                  {"ageGroup", "20-35"},
                  {"gender", "female"},
                  {"personaId", "p1"},
                  {"personaSource", "base"}},
                 changes);
}

// Repeats whole strings where the std::string fill constructor repeats one byte, which a
// multi-byte character needs.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The locations of a failure, or an empty list when the body passed.
Json failure_locations(const std::function<void()>& parse) {
  // Just ValidationError is turned into a result. Another exception type leaves this function and
  // fails the test, so it cannot pass for a refused field.
  try {
    parse();
  } catch (const ValidationError& error) {
    Json locs = Json::array();
    // Keeps the order in which the parser reported the issues, so a row with several locations
    // also fixes their order.
    for (const auto& issue : error.issues()) locs.push_back(issue.loc);
    return locs;
  }
  return Json::array();
}

// Keys come in the object's own iteration order, which lets a caller compare the exact set of
// members and not just the presence of some.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// One table row. A location is itself an array, such as ["body", "name"], so the expected value is
// an array of arrays.
struct Case {
  const char* name;
  Json body;
  Json failing;  // expected locations; empty when the body passes
};

TEST(SettingsPayload, FieldRules) {
  // The locations are spelled with Json::array because a plain braced list of two-element lists
  // that start with a string would become an object: {{"body", "aiProvider"}} reads as {"body":
  // "aiProvider"}. The rows test limits from both sides, for instance 3600 passing and 3601
  // failing. Minimum 30 with maximum 29 breaks no single field, so its location is the body as a
  // whole.
  const Case cases[] = {
      {"the listed body passes", settings(), Json::array()},
      {"equal delays pass", settings({{"replyDelayMinSeconds", 30}, {"replyDelayMaxSeconds", 30}}),
       Json::array()},
      {"a maximum below the minimum fails on the whole body",
       settings({{"replyDelayMinSeconds", 30}, {"replyDelayMaxSeconds", 29}}),
       Json::array({Json::array({"body"})})},
      {"interval 0 fails", settings({{"checkIntervalSeconds", 0}}),
       Json::array({Json::array({"body", "checkIntervalSeconds"})})},
      {"interval 3601 fails", settings({{"checkIntervalSeconds", 3601}}),
       Json::array({Json::array({"body", "checkIntervalSeconds"})})},
      {"interval 3600 passes", settings({{"checkIntervalSeconds", 3600}}), Json::array()},
      {"a delay of -1 fails", settings({{"replyDelayMinSeconds", -1}}),
       Json::array({Json::array({"body", "replyDelayMinSeconds"})})},
      {"an idle time of 0 switches the wait off", settings({{"idleSecondsBeforeActing", 0}}),
       Json::array()},
      {"an idle time of -1 fails", settings({{"idleSecondsBeforeActing", -1}}),
       Json::array({Json::array({"body", "idleSecondsBeforeActing"})})},
      {"an idle time of 3601 fails", settings({{"idleSecondsBeforeActing", 3601}}),
       Json::array({Json::array({"body", "idleSecondsBeforeActing"})})},
      {"an idle time in words fails", settings({{"idleSecondsBeforeActing", "soon"}}),
       Json::array({Json::array({"body", "idleSecondsBeforeActing"})})},
      {"a provider in another letter case fails", settings({{"aiProvider", "OpenAI"}}),
       Json::array({Json::array({"body", "aiProvider"})})},
      {"the snake_case field name is accepted",
       Json{{"ai_provider", "openai"},
            {"check_interval_seconds", 5},
            {"reply_delay_min_seconds", 1},
            {"reply_delay_max_seconds", 2}},
       Json::array()},
      {"numeric text counts as an integer", settings({{"checkIntervalSeconds", "12"}}),
       Json::array()},
      {"an integral decimal counts as an integer", settings({{"checkIntervalSeconds", 12.0}}),
       Json::array()},
      {"a fractional number fails", settings({{"checkIntervalSeconds", 1.5}}),
       Json::array({Json::array({"body", "checkIntervalSeconds"})})},
      {"a boolean is no integer", settings({{"checkIntervalSeconds", true}}),
       Json::array({Json::array({"body", "checkIntervalSeconds"})})},
      {"an empty model fails", settings({{"openAiModel", ""}}),
       Json::array({Json::array({"body", "openAiModel"})})},
      {"every missing required field is listed", Json::object(),
       Json::array({Json::array({"body", "aiProvider"}),
                    Json::array({"body", "checkIntervalSeconds"}),
                    Json::array({"body", "replyDelayMinSeconds"}),
                    Json::array({"body", "replyDelayMaxSeconds"})})},
      {"keys that are no fields are ignored", settings({{"version", 9}, {"openAiApiKeySet", true}}),
       Json::array()},
  };
  // The trace names the row in a failure message, and EXPECT_EQ lets the remaining rows run after
  // a mismatch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_locations([&] { parse_settings_payload(c.body); }), c.failing);
  }
}

TEST(SettingsPayload, DefaultsAndTheDelayRangeMessage) {
  const SettingsPayload payload = parse_settings_payload(settings());
  EXPECT_EQ(payload.openai_api_key, "");
  EXPECT_EQ(payload.openai_model, "gpt-5.5");
  EXPECT_EQ(payload.check_interval_seconds, 10);
  // A body without the idle time leaves the stored one; a new settings row takes the default.
  EXPECT_EQ(payload.values().idle_seconds_before_acting, std::nullopt);
  // The same body gives two views: values() keeps an absent idle time as nullopt, while settings()
  // fills in 20.
  EXPECT_EQ(payload.settings().idle_seconds_before_acting, 20);
  EXPECT_EQ(parse_settings_payload(settings({{"idle_seconds_before_acting", 45}}))
                .values()
                .idle_seconds_before_acting,
            45);

  try {
    parse_settings_payload(settings({{"replyDelayMinSeconds", 30}, {"replyDelayMaxSeconds", 29}}));
    // Reached when the parser accepts the body. FAIL returns from the test, so the checks in the
    // handler are not skipped unnoticed.
    FAIL() << "passed";
  } catch (const ValidationError& error) {
    const Json detail = error.detail();
    // An assertion that stops the test, because the lines after it index the first element.
    ASSERT_EQ(detail.size(), 1u);
    EXPECT_EQ(detail[0]["loc"], Json::array({"body"}));
    EXPECT_NE(detail[0]["msg"].get<std::string>().find(
                  "replyDelayMaxSeconds must be greater than or equal to replyDelayMinSeconds"),
              std::string::npos);
    EXPECT_EQ(detail[0]["type"], "value_error");
    // Compares the full key list, so an additional member in the error detail fails here too.
    EXPECT_EQ(keys_of(detail[0]), (std::vector<std::string>{"loc", "msg", "type"}));
  }
}

TEST(TargetPayload, FieldRules) {
  // The 200 repeated characters take three bytes each, 600 bytes in all, and still pass the limit
  // of 200. The nullptr for personaId removes the member through the helper, so that row tests a
  // missing field, not a null one.
  const Case cases[] = {
      {"the listed body passes", target(), Json::array()},
      {"a name of 200 characters passes", target({{"name", std::string(200, 'a')}}), Json::array()},
      {"a name of 201 characters fails", target({{"name", std::string(201, 'a')}}),
       Json::array({Json::array({"body", "name"})})},
      {"characters are code points, not bytes", target({{"name", repeat("\xE7\x8E\x8B", 200)}}),
       Json::array()},
      {"an empty name fails", target({{"name", ""}}), Json::array({Json::array({"body", "name"})})},
      {"a gender in another case fails", target({{"gender", "Female"}}),
       Json::array({Json::array({"body", "gender"})})},
      {"an unknown age group fails", target({{"ageGroup", "18-20"}}),
       Json::array({Json::array({"body", "ageGroup"})})},
      {"a source in another case fails", target({{"personaSource", "Base"}}),
       Json::array({Json::array({"body", "personaSource"})})},
      {"snake_case names are accepted",
       Json{{"name", "A"},
            {"age_group", "65+"},
            {"gender", "male"},
            {"persona_id", "x"},
            {"persona_source", "custom"},
            {"weapon_source", "custom"},
            {"reply_enabled", true}},
       Json::array()},
      {"text such as \"true\" counts as a boolean", target({{"replyEnabled", "true"}}),
       Json::array()},
      {"other text is no boolean", target({{"replyEnabled", "maybe"}}),
       Json::array({Json::array({"body", "replyEnabled"})})},
      {"a missing persona is listed", target({{"personaId", nullptr}}),
       Json::array({Json::array({"body", "personaId"})})},
      {"a number is no text", target({{"name", 5}}), Json::array({Json::array({"body", "name"})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_locations([&] { parse_target_payload(c.body); }), c.failing);
  }
}

// The base body names no weapon, reply flag or id, so the values seen here are the parser's own
// defaults.
TEST(TargetPayload, DefaultsToThePersonaOnlyTacticWithRepliesOff) {
  const TargetValues values = parse_target_payload(target()).values();
  EXPECT_EQ(values.weapon_id, "persona-only");
  EXPECT_EQ(values.weapon_source, CatalogSource::base);
  EXPECT_EQ(values.reply_enabled, false);
  EXPECT_FALSE(values.id.has_value());
  EXPECT_EQ(parse_target_payload(target({{"name", "  spaced  "}})).name,
            "  spaced  ");  // not trimmed
}

TEST(CustomItemPayload, FieldRules) {
  // These bodies are written out directly and do not pass through changed(), so the nullptr
  // members really arrive as JSON nulls.
  const Case cases[] = {
      {"text of 12000 characters passes", Json{{"name", "n"}, {"text", std::string(12000, 't')}},
       Json::array()},
      {"text of 12001 characters fails", Json{{"name", "n"}, {"text", std::string(12001, 't')}},
       Json::array({Json::array({"body", "text"})})},
      {"a name of 121 characters fails", Json{{"name", std::string(121, 'n')}, {"text", "t"}},
       Json::array({Json::array({"body", "name"})})},
      {"image and source may be null",
       Json{{"name", "n"}, {"text", "t"}, {"imageDataUrl", nullptr}, {"sourceBaseId", nullptr}},
       Json::array()},
      {"an image that is a number fails", Json{{"name", "n"}, {"text", "t"}, {"imageDataUrl", 3}},
       Json::array({Json::array({"body", "imageDataUrl"})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_locations([&] { parse_custom_item_payload(c.body); }), c.failing);
  }
}

TEST(CustomItemPayload, PicturesArePngJpegOrWebpDataUrlsOfAtMostOneAndAHalfMebibytes) {
  const std::string png = "data:image/png;base64,";
  // Rounds the space left after the prefix down to whole base64 blocks of four characters. If 103
  // bytes were left, room would be 100, and one more block would need 104 and exceed the limit.
  // The two size rows thus sit on either side of it whatever the remainder is.
  const std::size_t room = (MAX_IMAGE_DATA_URL_BYTES - png.size()) / 4 * 4;
  struct Picture {
    const char* name;
    std::string url;
    bool allowed;
  };
  // The refused rows keep the rest of the URL well formed where they can. "iVBO<scr" and
  // "iV=ORw0K" are both eight characters long, so the block length is not what refuses them.
  const Picture pictures[] = {
      {"png", png + "iVBORw0KGgo=", true},
      {"jpeg", "data:image/jpeg;base64,/9j/4AAQ", true},
      {"webp", "data:image/webp;base64,UklGRg==", true},
      {"the largest size", png + std::string(room, 'A'), true},
      {"one base64 block over the size", png + std::string(room + 4, 'A'), false},
      {"svg, which can carry script", "data:image/svg+xml;base64,PHN2Zz4=", false},
      {"not base64", "data:image/png,rawbytes", false},
      {"upper-case type", "data:image/PNG;base64,iVBO", false},
      {"a web address", "https://example.test/a.png", false},
      {"characters outside base64", png + "iVBO<scr", false},
      {"padding inside", png + "iV=ORw0K", false},
      {"no data", png, false},
  };
  for (const Picture& picture : pictures) {
    SCOPED_TRACE(picture.name);
    EXPECT_EQ(is_allowed_image_data_url(picture.url), picture.allowed);
    // Each URL is tried on the predicate and again inside a full body, which shows that the parser
    // applies the rule to imageDataUrl and reports that field.
    const Json body = {{"name", "n"}, {"text", "t"}, {"imageDataUrl", picture.url}};
    EXPECT_EQ(
        failure_locations([&] { parse_custom_item_payload(body); }),
        picture.allowed ? Json::array() : Json::array({Json::array({"body", "imageDataUrl"})}));
  }
}

TEST(RequestBodies, DeepNestingAndNumbersOutOfRangeAreRefusedAsInvalid) {
  // Builds an object whose one member holds the given number of nested arrays, so the total depth
  // is levels + 1.
  const auto nested = [](std::size_t levels) {
    return "{\"settings\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // The object itself is one level: 63 more fit; 64 more do not, nor 80,000 more (which once ended
  // the process).
  EXPECT_NO_THROW(parse_object_body(nested(MAX_BODY_NESTING - 1)));
  // The largest double is about 1.8e308, so 1e309, -1e400 and a run of 309 nines all lie outside
  // it. The names "ignored" and "x" show that a number is refused wherever it stands, before field
  // rules are applied.
  const std::string refused[] = {
      nested(MAX_BODY_NESTING),
      nested(80000),
      "{\"checkIntervalSeconds\":1e309}",
      "{\"ignored\":-1e400}",
      "{\"x\":" + std::string(309, '9') + "}",
  };
  for (const std::string& body : refused) {
    // Cut to 40 characters because the deepest body is over 160,000 characters long.
    SCOPED_TRACE(body.substr(0, 40));
    EXPECT_THROW(parse_object_body(body), ValidationError);
  }
  // Brackets inside strings, escaped quotes included, are text, not nesting.
  EXPECT_NO_THROW(parse_object_body("{\"text\":\"\\\"" + std::string(500, '[') + "\"}"));
}

TEST(RequestBodies, ReplyToggleAndObjectBodies) {
  EXPECT_TRUE(parse_reply_toggle(Json{{"replyEnabled", true}}));
  EXPECT_FALSE(parse_reply_toggle(Json::object()));
  EXPECT_FALSE(parse_reply_toggle(Json{{"other", true}}));
  // An unknown key with a boolean is passed over in the check above, but one with text is refused
  // even beside a valid replyEnabled.
  EXPECT_THROW(parse_reply_toggle(Json{{"replyEnabled", true}, {"other", "x"}}), ValidationError);
  EXPECT_THROW(parse_reply_toggle(Json::array()), ValidationError);

  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(parse_object_body("{\"a\":1}"), (Json{{"a", 1}}));
  // Covers text that is no JSON, JSON that ends too early, and complete JSON whose top level is
  // not an object.
  for (const char* body : {"", "not json", "[1,2]", "\"text\"", "{\"a\":"}) {
    SCOPED_TRACE(body);
    EXPECT_THROW(parse_object_body(body), ValidationError);
  }
}

}  // namespace
}  // namespace pemble
