/*
 * Checks the two-field reply decision, built directly or from a model's JSON answer, and the error
 * types around it. Both routes trim the fields and report bad input as a ReplyValidationError, so
 * a caller has one type to catch. The last test confirms that a timeout can be handled as a
 * general AI error and still be recognised.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/reply.h"

namespace pemble {
namespace {

TEST(ReplyDecisionTest, TrimsFieldsAndRefusesBlankOnes) {
  struct Case {
    const char* name;
    std::string incoming;
    std::string reply;
    std::optional<std::string> want_incoming;  // absent: refused
    std::optional<std::string> want_reply;
  };
  const Case cases[] = {
      {"spaces around both", "  hello ", " hi  ", "hello", "hi"},
      {"inner white space kept", "\tone  two\n", "a b", "one  two", "a b"},
      {"unicode white space trimmed", "\u3000hello\u00a0", "\u2003hi\u3000", "hello", "hi"},
      {"reply only spaces", "hello", "   ", std::nullopt, std::nullopt},
      {"summary empty", "", "hi", std::nullopt, std::nullopt},
      {"summary only ideographic space", "\u3000", "hi", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The incoming field alone selects the branch, so a row must set both expectations or neither;
    // the reply is dereferenced here without a check of its own.
    if (c.want_incoming) {
      const ReplyDecision decision(c.incoming, c.reply);
      EXPECT_EQ(decision.incoming_summary(), *c.want_incoming);
      EXPECT_EQ(decision.msg_reply(), *c.want_reply);
    } else {
      try {
        ReplyDecision(c.incoming, c.reply);
        // ADD_FAILURE records the failure and carries on, so the remaining rows still run, whereas
        // FAIL would leave the test.
        ADD_FAILURE() << "accepted a blank field";
      } catch (const ReplyValidationError& error) {
        EXPECT_STREQ(error.what(), "reply fields must not be blank");
      }
    }
  }
}

TEST(ReplyDecisionTest, BuildsFromTheModelsAnswerWithExactlyTheTwoFields) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"both fields", R"({"incoming_summary": " 你好 ", "msg_reply": "嗨"})", true},
      {"fields in the other order", R"({"msg_reply": "hi", "incoming_summary": "hello"})", true},
      {"extra key", R"({"incoming_summary": "hello", "msg_reply": "hi", "mood": "calm"})", false},
      {"missing reply", R"({"incoming_summary": "hello"})", false},
      {"reply not text", R"({"incoming_summary": "hello", "msg_reply": 3})", false},
      {"reply null", R"({"incoming_summary": "hello", "msg_reply": null})", false},
      {"blank reply", R"({"incoming_summary": "hello", "msg_reply": " "})", false},
      {"array", R"(["hello", "hi"])", false},
      {"not JSON", "hello", false},
      {"empty answer", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.accepted) {
      const ReplyDecision decision = ReplyDecision::from_json_text(c.text);
      EXPECT_FALSE(decision.incoming_summary().empty());
      // Reading the text directly must equal parsing it first and converting the JSON value.
      EXPECT_EQ(decision, ReplyDecision::from_json(Json::parse(c.text)));
    } else {
      // Text that is not JSON, the empty answer included, must also arrive as ReplyValidationError
      // and not as the parser's own exception.
      EXPECT_THROW(ReplyDecision::from_json_text(c.text), ReplyValidationError);
    }
  }
  const ReplyDecision decision =
      ReplyDecision::from_json_text(R"({"incoming_summary": " 你好 ", "msg_reply": "嗨"})");
  EXPECT_EQ(decision.incoming_summary(), "你好");
  // The output is built from the trimmed fields: the blanks around 你好 are gone. The dump is
  // compact and leaves non-ASCII text unescaped.
  EXPECT_EQ(decision.to_json().dump(), R"({"incoming_summary":"你好","msg_reply":"嗨"})");
}

// Catching by reference keeps the thrown object's real type, so the cast and the type name can
// still tell a timeout from a plain AiError, which the second half checks for a null cast.
TEST(AiErrorTest, TimeoutCaughtAsAiErrorStillTellsItselfApart) {
  try {
    throw AiTimeoutError("AI request timed out");
  } catch (const AiError& error) {
    EXPECT_STREQ(error.what(), "AI request timed out");
    EXPECT_NE(dynamic_cast<const AiTimeoutError*>(&error), nullptr);
    EXPECT_EQ(error_type_name(error), "AiTimeoutError");
  }
  try {
    throw AiError("AI request failed");
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "AI request failed");
    EXPECT_EQ(dynamic_cast<const AiTimeoutError*>(&error), nullptr);
    EXPECT_EQ(error_type_name(error), "AiError");
  }
}

}  // namespace
}  // namespace pemble
