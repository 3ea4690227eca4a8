/*
 * Tests extract_indicators, which turns message text into indicators, each with a kind, a
 * normalised value and the text as written. The fixture test runs it over a file of labelled
 * messages, compares the results with the labels and prints precision and recall per kind. The
 * tests after it pin down single rules: how values are folded, which reading wins when several
 * could fit, and what happens on empty or broken text.
 */
#include "report/indicators.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/json.h"

namespace pemble {
namespace {

using KindValue = std::pair<std::string, std::string>;

// Keeps kind and value and drops the raw text, because the fixture's labels hold only those two.
// The order of the findings no longer matters either.
std::set<KindValue> kinds_and_values(const std::vector<Indicator>& indicators) {
  std::set<KindValue> out;
  for (const auto& i : indicators) out.emplace(i.kind, i.value);
  return out;
}

Json load_fixture() {
  std::ifstream in(std::string(PEMBLE_TEST_SOURCE_DIR) +
                   "/tests/fixtures/scam_messages/messages.json");
  std::stringstream buffer;
  buffer << in.rdbuf();
  return Json::parse(buffer.str());
}

// Every message of the fixture: what was planted must be found, and nothing else may be, least of
// all on the messages without any indicator. The table printed is the one in bench/README.md.
TEST(IndicatorFixture, FindsWhatWasPlantedAndNothingOnCleanMessages) {
  const Json messages = load_fixture();
  // Guards against a fixture that was emptied or cut short, which would let the loop below pass
  // with little or nothing checked.
  ASSERT_GT(messages.size(), 50u);
  std::map<std::string, int> planted, found_right, found_wrong;
  int false_on_clean = 0;
  for (const auto& message : messages) {
    const std::string text = message["text"];
    SCOPED_TRACE(text);
    std::set<KindValue> expected;
    // Each label is a two-element array, kind first and value second.
    for (const auto& pair : message["indicators"]) expected.emplace(pair[0], pair[1]);
    const std::set<KindValue> got = kinds_and_values(extract_indicators(text));
    for (const auto& e : expected) {
      ++planted[e.first];
      if (got.contains(e))
        ++found_right[e.first];
      else
        ADD_FAILURE() << "missed " << e.first << " " << e.second;
    }
    // A right kind with a wrong value counts twice: as missed in the loop above, and as false
    // here.
    for (const auto& g : got) {
      if (expected.contains(g)) continue;
      ++found_wrong[g.first];
      if (expected.empty()) ++false_on_clean;
      ADD_FAILURE() << "false " << g.first << " " << g.second;
    }
  }
  int all_planted = 0, all_right = 0;
  std::cout
      << "| kind | planted | found | false | precision | recall |\n|---|---|---|---|---|---|\n";
  for (const std::string_view kind : INDICATOR_KINDS) {
    const std::string k(kind);
    // Looking up a kind that never occurred gives 0, so each listed kind gets a row.
    const int p = planted[k], r = found_right[k], w = found_wrong[k];
    all_planted += p;
    all_right += r;
    // With 12 planted, 9 found and 1 false, precision is 9 of 10, or 90%, and recall 9 of 12, or
    // 75%. Where the divisor would be zero, 100 is printed instead.
    std::cout << "| " << k << " | " << p << " | " << r << " | " << w << " | "
              << (r + w ? 100.0 * r / (r + w) : 100.0) << "% | " << (p ? 100.0 * r / p : 100.0)
              << "% |\n";
  }
  EXPECT_EQ(false_on_clean, 0);
  EXPECT_GE(all_right, all_planted * 95 / 100);
}

TEST(Indicators, KeepTheTextAsWrittenBesideTheNormalisedValue) {
  const auto found = extract_indicators("加我好友 ｌｅｅ８８８，電話 ０９１２－３４５－６７８");
  ASSERT_EQ(found.size(), 2u);
  // The raw text of an id includes the words that introduced it, while the phone's below is the
  // number alone. Full-width letters and digits fold to ASCII in the value.
  EXPECT_EQ(found[0], (Indicator{"line_id", "lee888", "加我好友 ｌｅｅ８８８"}));
  EXPECT_EQ(found[1].kind, "phone");
  EXPECT_EQ(found[1].value, "+886912345678");
  EXPECT_EQ(found[1].raw, "０９１２－３４５－６７８");
}

TEST(Indicators, KeepADisguisedAddressAsWrittenBesideWhatItFoldsTo) {
  const auto found = extract_indicators(
      "網址被擋了，你打 evil-pay[dot]example[dot]com 或寫信 lee at gmail dot com");
  ASSERT_EQ(found.size(), 3u);
  // The e-mail and its domain come first although the link stands earlier in the text. Both carry
  // the whole disguised e-mail as their raw text.
  EXPECT_EQ(found[0], (Indicator{"email", "lee@gmail.com", "lee at gmail dot com"}));
  EXPECT_EQ(found[1], (Indicator{"domain", "gmail.com", "lee at gmail dot com"}));
  EXPECT_EQ(found[2],
            (Indicator{"domain", "evil-pay.example.com", "evil-pay[dot]example[dot]com"}));
}

// The same digits can fit several kinds, and the surroundings decide. Kana beside 03-1234-5678
// makes it +81312345678, while 02-2345-6789 in Chinese text becomes +886223456789; both lose the
// leading 0. Digits inside a URL or after an account label do not also count as a phone number.
TEST(Indicators, NameEachThingOnceAndTheNumberPassesDoNotReadOneAnother) {
  struct Case {
    const char* name;
    const char* text;
    std::set<KindValue> expected;
  } cases[] = {
      {"the same wallet twice",
       "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t 或 TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t",
       {{"crypto_wallet", "tron:TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t"}}},
      {"a phone number inside a URL is the URL's",
       "https://pay.example.com/0912345678",
       {{"web_address", "https://pay.example.com/0912345678"}, {"domain", "pay.example.com"}}},
      {"an account number is not a phone number",
       "中國信託 帳號 0912345678123",
       {{"bank_account", "TW 822 0912345678123"}}},
      {"a Japanese local number beside kana",
       "電話は03-1234-5678です",
       {{"phone", "+81312345678"}}},
      {"the same local number in Chinese is Taiwan's",
       "電話 02-2345-6789",
       {{"phone", "+886223456789"}}},
      {"Japan's mobile form is Japan's in any text",
       "call 080-1234-5678",
       {{"phone", "+818012345678"}}},
      {"an e-mail's host is no second link",
       "mail a@b-c.com",
       {{"email", "a@b-c.com"}, {"domain", "b-c.com"}}},
      {"a handle after a weak separator needs a digit", "my LINE is busy today", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kinds_and_values(extract_indicators(c.text)), c.expected);
  }
}

TEST(Indicators, SurviveBrokenAndEmptyText) {
  EXPECT_TRUE(extract_indicators("").empty());
  // The first two bytes can't occur in UTF-8 and the last starts a sequence that never ends. The
  // number between them must still be found, with its raw text intact.
  const std::string broken = std::string("\xff\xfe 0912-345-678 \xc3");
  const auto found = extract_indicators(broken);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].raw, "0912-345-678");
}

}  // namespace
}  // namespace pemble
