/*
 * Checks a compiled regular expression class: Unicode-aware matching, options, match positions,
 * replacement and errors. The constructor compiles the pattern and throws if it is malformed; the
 * const search methods then work on any number of subjects. Finding nothing is an empty result,
 * whereas exceeding the match limit is an exception, so callers can tell the two apart.
 */
#include "support/regex.h"

#include <gtest/gtest.h>

#include <thread>

namespace pemble {
namespace {

TEST(Regex, ClassesAreUnicode) {
  EXPECT_TRUE(Regex(R"(^\d+$)").contains("١٢٣"));
  EXPECT_TRUE(Regex(R"(^\w+$)").contains("王小明_x"));
  EXPECT_TRUE(Regex(R"(a\sb)").contains("a\u3000b"));
  // CJK characters are word characters, so there is no boundary between them and a letter.
  EXPECT_FALSE(Regex(R"(\bcom\b)").contains("王com"));
  EXPECT_TRUE(Regex(R"(\bcom\b)").contains("王 com"));
}

TEST(Regex, OptionsMapToTheEngine) {
  EXPECT_TRUE(Regex("line", {.caseless = true}).contains("LINE"));
  EXPECT_TRUE(Regex("straße", {.caseless = true}).contains("STRAẞE"));
  EXPECT_FALSE(Regex("a.b").contains("a\nb"));
  EXPECT_TRUE(Regex("a.b", {.dotall = true}).contains("a\nb"));
  EXPECT_FALSE(Regex("^b").contains("a\nb"));
  EXPECT_TRUE(Regex("^b", {.multiline = true}).contains("a\nb"));
  EXPECT_TRUE(Regex("a b # comment", {.extended = true}).contains("ab"));
  EXPECT_TRUE(Regex("(?ix) L I N E").contains("line"));
}

TEST(Regex, GroupsOffsetsAndUnsetGroups) {
  const Regex re(R"((\d+)-(x)?(\d+))");
  const auto m = re.search("tel 12-34 end");
  ASSERT_TRUE(m);
  // "tel " fills offsets 0 to 3, so the match begins at 4; its end, 9, is one past the last
  // character. Group 0 is the whole match, which makes four entries for three groups.
  EXPECT_EQ(m->begin, 4u);
  EXPECT_EQ(m->end, 9u);
  ASSERT_EQ(m->groups.size(), 4u);
  EXPECT_EQ(m->str(), "12-34");
  EXPECT_EQ(m->groups[1], "12");
  EXPECT_EQ(m->groups[2], std::nullopt);
  EXPECT_EQ(m->groups[3], "34");
  // A start at the subject's end, or beyond it as in the next line, gives no match and no error.
  EXPECT_FALSE(re.search("tel 12-34", 5 + 4));
  EXPECT_FALSE(re.search("x", 100));
}

TEST(Regex, FullMatchNeedsTheWholeSubject) {
  const Regex re(R"(\d{1,2}:\d{2})");
  EXPECT_TRUE(re.full_match("9:05"));
  EXPECT_FALSE(re.full_match("9:05 pm"));
  EXPECT_FALSE(re.full_match("at 9:05"));
  EXPECT_TRUE(Regex("a|ab").full_match("ab"));  // the alternative that reaches the end is taken
}

TEST(Regex, FindAllAndReplaceAllHandleEmptyMatches) {
  // At 0 the "b" allows only an empty match, then "aa" covers 1 to 3, and a last empty match sits
  // at the end.
  const auto all = Regex("a*").find_all("baa");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].str(), "");
  EXPECT_EQ(all[1].str(), "aa");
  EXPECT_EQ(all[2].begin, 3u);
  // After an empty match the scan moves on by a whole character, so the three bytes of 王 are not
  // split.
  EXPECT_EQ(Regex("").replace_all("王a", "-"), "-王-a-");
  EXPECT_EQ(Regex(R"(\s+)").replace_all("a \u3000b\tc", " "), "a b c");
  EXPECT_EQ(Regex("x").replace_all("axbx", "$1\\0"), "a$1\\0b$1\\0");  // taken literally
}

TEST(Regex, BadPatternIsRegexErrorAndLimitsAreRegexLimitError) {
  EXPECT_THROW(Regex("(unclosed"), RegexError);
  // The nested repeats can divide 40 letters in exponentially many ways before the final "b" rules
  // out a match, so the limit is reached quickly.
  const Regex runaway("^(a+)+$", {.match_limit = 10'000});
  const std::string subject = std::string(40, 'a') + "b";
  EXPECT_THROW(runaway.search(subject), RegexLimitError);
  EXPECT_THROW(runaway.find_all(subject), RegexLimitError);
}

TEST(Regex, BrokenUtf8SubjectDoesNotFail) {
  const Regex re("b");
  // Two literals are joined because a hex escape takes every hex digit that follows, and "b" is
  // one.
  const std::string subject = std::string("a\xff") + "b";
  const auto m = re.search(subject);
  ASSERT_TRUE(m);
  // The broken byte still counts as one position, so offsets fit the subject as passed in.
  EXPECT_EQ(m->begin, 2u);
}

TEST(Regex, OneCompiledPatternServesManyThreads) {
  const Regex re(R"((\w+)@(\w+))");
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        const auto m = re.search("mail 王@例 now");
        // Each thread has its own match result and shares only the pattern and the atomic counter.
        // A lost or mixed-up match would lower the total below 4000.
        if (m && m->groups[2] == "例") ++hits;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(hits.load(), 8 * 500);
}

}  // namespace
}  // namespace pemble
