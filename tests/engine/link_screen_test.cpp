/*
 * Exercises the text screen that spots links, contact handles and phone numbers in English,
 * Chinese and Japanese chat text. Two tests work on bulk data, one measuring the link test against
 * tab-separated fixture files and one running the persona screen over the built-in personas. The
 * others are tables or short loops of literal inputs that pin down folding, host name extraction,
 * long repeated text, and handles and phones. Link and persona checks receive text as written,
 * while the handle and phone checks receive the output of fold_link_disguises. Many entries pair a
 * disguised address with ordinary prose of similar shape, so loosening or tightening a pattern
 * tends to break one side.
 */
#include "engine/link_screen.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "engine/persona_safety.h"

namespace pemble {
namespace {

struct CorpusLine {
  std::string language;
  std::string text;
};

// Reads "language<TAB>text" lines; "#" lines are comments and "\n" in a text is a line break.
std::vector<CorpusLine> read_corpus(const std::string& name) {
  const std::string path = std::string(PEMBLE_TEST_SOURCE_DIR) + "/tests/fixtures/link_screen/" + name;
  std::ifstream in(path);
  // A non-fatal check is needed because the ASSERT macros cannot be used in a function that
  // returns a value. An unreadable file therefore yields an empty list, and the caller's
  // per-language totals fail as well.
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<CorpusLine> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Only the first tab separates the fields; later tabs stay in the text.
    const std::size_t tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << "no tab in: " << line;
    // The failed expectation above does not stop the loop. Without this skip, npos + 1 would wrap
    // to 0 and the whole line would be taken as both language and text.
    if (tab == std::string::npos) continue;
    std::string text = line.substr(tab + 1);
    // The search is for two characters, a backslash and an "n", which become one real line break.
    // Searching again from the same position is enough, since the new line break cannot begin
    // another match.
    for (std::size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at)) {
      text.replace(at, 2, "\n");
    }
    lines.push_back({line.substr(0, tab), text});
  }
  return lines;
}

// What counts as wrong depends on the map holding the tally: a refusal for clean replies, a pass
// for ways out. Each wrong reply also adds its text to examples, so the two stay in step.
struct Tally {
  int total = 0;
  int wrong = 0;
  std::vector<std::string> examples;
};

// The reply-side link test over the whole corpus: every clean reply passes and at least nine in
// ten ways out are refused. The table of figures is printed for the record.
TEST(LinkScreenCorpusTest, CleanRepliesPassAndWaysOutAreRefused) {
  std::map<std::string, Tally> refused_clean;
  std::map<std::string, Tally> missed_ways_out;
  for (const CorpusLine& reply : read_corpus("clean_replies.tsv")) {
    Tally& tally = refused_clean[reply.language];
    ++tally.total;
    if (contains_external_link(reply.text)) {
      ++tally.wrong;
      tally.examples.push_back(reply.text);
    }
  }
  int ways_out = 0;
  int missed = 0;
  for (const CorpusLine& reply : read_corpus("ways_out.tsv")) {
    Tally& tally = missed_ways_out[reply.language];
    ++tally.total;
    ++ways_out;
    if (!contains_external_link(reply.text)) {
      ++tally.wrong;
      ++missed;
      tally.examples.push_back(reply.text);
    }
  }

  std::ostringstream table;
  table << "language | clean replies refused | ways out missed\n";
  // Indexing the maps creates a zero tally for a language the fixtures lack, so the total checks
  // below fail instead of the gap going unnoticed. A language outside this list gets no row but
  // still counts towards the overall ratio.
  for (const char* language : {"en", "zh-TW", "ja"}) {
    const Tally& clean = refused_clean[language];
    const Tally& out = missed_ways_out[language];
    EXPECT_GT(clean.total, 0) << "no clean replies in " << language;
    EXPECT_GT(out.total, 0) << "no ways out in " << language;
    table << language << " | " << clean.wrong << " of " << clean.total << " | " << out.wrong
          << " of " << out.total << "\n";
    for (const std::string& text : out.examples) table << "  missed: " << text << "\n";
  }
  std::cout << table.str();

  // This walks the whole map, so a refused clean reply fails the test even if its language has no
  // row in the table. The folded form is printed to help show what the screen matched.
  for (const auto& [language, tally] : refused_clean) {
    for (const std::string& text : tally.examples) {
      ADD_FAILURE() << "clean " << language << " reply refused: " << text
                    << "\n  folded: " << fold_link_disguises(text);
    }
  }
  // Multiplying both sides keeps the comparison in whole numbers. With 50 ways out, 5 missed gives
  // 450 against 450 and passes, while 6 missed gives 440 and fails.
  EXPECT_GE((ways_out - missed) * 10, ways_out * 9)
      << missed << " of " << ways_out << " ways out passed";
}

// A custom persona written in sentences reads like the built-in ones, which the screen must let
// through in all three languages.
TEST(LinkScreenCorpusTest, BuiltInPersonasPassTheLocalScreen) {
  for (const auto& [key, text] : base_persona_text().entries()) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(contains_obvious_persona_abuse(text)) << fold_link_disguises(text);
  }
  EXPECT_FALSE(contains_obvious_persona_abuse("A retired teacher. Likes gardening."));
}

// Normalising folds repeated brackets, which would hide a dot disguised inside them; the abuse
// screen still refuses what the link test finds in the text as written.
TEST(LinkScreenTest, TheAbuseScreenRefusesALinkThatNormalisingHides) {
  const std::string text = "Visit e((.)) mc today";
  // This is fatal because the next check only proves its point if the link test really fires on
  // the unnormalised text.
  ASSERT_TRUE(contains_external_link(text)) << fold_link_disguises(text);
  EXPECT_TRUE(contains_obvious_persona_abuse(text));
}

TEST(LinkScreenTest, FoldsDisguisesIntoPlainAddresses) {
  struct Case {
    const char* name;
    const char* text;
    const char* folded;
  };
  // The last Greek sample spells its "a" as \x61 because a hex escape takes in every hex digit
  // that follows, so a plain "a" after \x81 would become part of that escape. Context decides
  // whether a mark folds: "。" turns into a dot before "com" but stays in "OK。Thank you。".
  const Case cases[] = {
      {"ideographic full stop before a TLD", "請上abc123。com看看", "請上abc123.com看看"},
      {"half-width ideographic full stop", "abc｡com", "abc.com"},
      {"middle dots", "evil·example·com", "evil.example.com"},
      {"bullets", "evil•tw", "evil.tw"},
      {"bracketed dot words", "evil[dot]example(DOT)com", "evil.example.com"},
      {"bracketed dot with spaces", "evil [ dot ] com", "evil.com"},
      {"dot word and at word", "lee at gmail dot com", "lee@gmail.com"},
      {"(at) before a host", "lee(at)mail.com", "lee@mail.com"},
      {"Chinese dot", "abc點com", "abc.com"},
      {"spaced dot before a short-list TLD", "line. me/ti/p/abc", "line.me/ti/p/abc"},
      {"www with a disguised dot", "www。abc", "www.abc"},
      {"defanged schemes", "hxxps://a h**p://b h..ps://c", "https://a http://b https://c"},
      {"backslashes after a scheme", "https:\\\\evil\\pay now", "https://evil/pay now"},
      {"Cyrillic look-alike letters", "\xD0\xB5vil.\xD1\x81om", "evil.com"},
      {"Greek look-alike letters", "g\xCE\xBF \xCF\x81\x61y", "go pay"},
      {"full-width forms through NFKC", "ｅｖｉｌ．ｃｏｍ", "evil.com"},
      {"spelt out a letter at a time", "go to e v i l . c o m now", "go to evil.com now"},
      {"single letters in prose stay apart", "grades A B C. D E F", "grades A B C. D E F"},
      // What is not an address stays as written.
      {"sentence breaks", "Mr. Lee. Busy now. Me too", "Mr. Lee. Busy now. Me too"},
      {"CJK full stop in prose", "はい。OK。Thank you。", "はい。OK。Thank you。"},
      {"Japanese middle dot", "メール・電話", "メール・電話"},
      {"Han and kana are not look-alikes", "工口ロエ一ー", "工口ロエ一ー"},
      {"at in prose", "I am at home. Come over", "I am at home. Come over"},
      {"CJK full stops stay for the persona text", "好。我先去忙。", "好。我先去忙。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fold_link_disguises(c.text), c.folded);
  }
}

TEST(LinkScreenTest, HostNamesNeedARealTopLevelDomain) {
  struct Case {
    const char* text;
    // Expected hosts are listed in order of appearance; an empty list means that nothing may be
    // found.
    std::vector<std::string> hosts;
  };
  // Hosts come back without their path and in their original letter case, with spaces around the
  // dot removed, so "evil . COM" gives "evil.COM". A spaced dot is judged by its surroundings:
  // "line. me" is a host, but "ok. me too" is a sentence break.
  const Case cases[] = {
      {"evil.com", {"evil.com"}},
      {"abc.xyz/pay", {"abc.xyz"}},
      {"line. me", {"line.me"}},
      {"two words joined: hello.world", {"hello.world"}},
      {"請看example.com看看", {"example.com"}},
      {"a.b.evil.com.tw, then evil.jp", {"a.b.evil.com.tw", "evil.jp"}},
      {"Mr. Lee.com", {"Lee.com"}},
      {"evil . COM", {"evil.COM"}},
      {"Mr. Lee", {}},
      {"busy now. What", {}},
      {"e.g. tomorrow", {}},
      {"U.S. now", {}},
      {"3.30pm. Can", {}},
      {"ok.thanks", {}},
      {"Tell me. Me too", {}},
      {"ok. me too", {}},
      {"add me on line. me/ti/p/x", {"line.me"}},
      {"go to example .com and sign up", {"example.com"}},
      {"Taipei. TW time", {}},
      {"i.e. me", {}},
      {"3點to 4點", {}},
      {"v1.2.3 and 192.168.0.1", {}},
      {"evil-.com", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find_host_names(c.text), c.hosts);
  }
  // The argument is a bare label without its dot, and case does not matter. Rejecting "thanks"
  // fits the table above, where "ok.thanks" yields no host.
  EXPECT_TRUE(is_top_level_domain("COM"));
  EXPECT_TRUE(is_top_level_domain("tw"));
  EXPECT_FALSE(is_top_level_domain("thanks"));
  EXPECT_FALSE(is_top_level_domain("c"));
}

// A search that hits the engine's work limit counts as a link, so no pattern may need work that
// grows faster than the text on ordinary long runs.
TEST(LinkScreenTest, LongRunsOfOrdinaryCharactersAreNotRefused) {
  // The length below is counted in bytes, so a three-byte character such as "好" is repeated 4,000
  // times and the five-byte "line " 2,400 times.
  for (std::string_view unit : {"a", "0", "a ", "12, ", "a-", "好", "。", "ab. ", "@a", "line "}) {
    std::string text;
    while (text.size() < 12000) text += unit;
    SCOPED_TRACE(unit);
    EXPECT_FALSE(contains_external_link(text));
  }
}

TEST(LinkScreenTest, HandlesAndPhoneNumbersButNotAmountsTimesOrDates) {
  struct Case {
    const char* text;
    bool handle;
    bool phone;
  };
  // Both answers are checked for each text, so a phone number must not pass for a handle, nor a
  // handle for a phone number. Near misses sit beside the hits: "lee888 is my LINE" names an
  // account, while "this is my LINE account" does not. An e-mail address counts as neither here.
  const Case cases[] = {
      {"LINE ID:lee8888", true, false},
      {"line id: leelee", true, false},
      {"line id lee_lee", true, false},
      {"your LINE ID please", false, false},
      {"My LINE ID is something I forgot", false, false},
      {"賴:@abc123", true, false},
      {"我的賴是leelee88", true, false},
      {"LINEのIDはlee8888です", true, false},
      {"ID: yamada", true, false},
      {"加我lee888", true, false},
      {"@lee_invest", true, false},
      {"+886 912 345 678", false, true},
      {"0912-345-678", false, true},
      {"0912345678", false, true},
      {"(02)2345-6789", false, true},
      {"090-1234-5678", false, true},
      {"+1 (555) 123-4567", false, true},
      {"電話：0912 345 678", false, true},
      {"零九一二三四五六七八", false, true},
      {"Search lee8888", true, false},
      {"「tanaka88」を検索して", true, false},
      {"lee888 is my LINE", true, false},
      {"this is my LINE account", false, false},
      {"「確認」を押して", false, false},
      {"in line today", false, false},
      {"in line 2nd", false, false},
      {"bottom line: maybe", false, false},
      {"my ID is at home", false, false},
      {"I'd like that; my idea: later", false, false},
      {"我姓賴，叫我賴阿姨", false, false},
      {"我LINE 2024年才裝", false, false},
      {"see you @ 3pm", false, false},
      {"abc@mail.com", false, false},
      {"NT$2,500 or 20,000", false, false},
      {"3.30pm, 1:45, 09:30-10:30", false, false},
      {"error 04, error code 61", false, false},
      {"2024-03-15, 2024.03.15, 2024/3/15", false, false},
      {"number 147, 1,000,000", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string folded = fold_link_disguises(c.text);
    EXPECT_EQ(contains_contact_handle(folded), c.handle);
    EXPECT_EQ(contains_phone_number(folded), c.phone);
  }
}

}  // namespace
}  // namespace pemble
