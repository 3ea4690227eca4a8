// Which expected name (a target's) a line's readings support where the vote read it one character
// off.

#include "vision/reading_vote.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/text.h"

namespace pemble {
namespace {

// A reading of one character per unit.
LineReading reading(const std::string& text) {
  LineReading out;
  for (const char32_t c : utf8_to_u32(text)) {
    GlyphUnit unit;
    unit.text = u32_to_utf8(std::u32string(1, c));
    unit.confidence = 90;
    out.units.push_back(unit);
  }
  return out;
}

TEST(SupportedName, TakesTheOneNameNearTheVoteWhereTheReadingsBackItOrDisagree) {
  struct Case {
    const char* what;
    const char* voted;
    std::vector<std::string> readings;
    std::vector<std::string> expected;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"two readings have the name's character", "傳志明", {"傳志明", "傅志明", "傅志明"},
       {"傅志明"}, "傅志明"},
      {"the readings agree on the vote's character", "傳志明",
       {"傳志明", "傳志明", "傳志明", "億志明"}, {"傅志明"}, std::nullopt},
      {"the readings disagree there", "虐建宏",
       {"虐建宏", "虐建宏", "虛建宏", "處建宏", "護建到", "虐建宏", "bee"}, {"盧建宏", "王小明"},
       "盧建宏"},
      {"two names one character off", "無小姐", {"無小姐", "黎小姐", "兢小姐", "切小姐"},
       {"龔小姐", "簡小姐"}, std::nullopt},
      {"a Latin letter in doubt is not guessed", "Kevin Liu",
       {"KevinLiu", "KevinLiv", "KevinLio"}, {"Kevin Lin"}, std::nullopt},
      {"too short to infer", "傳明", {"傳明", "億明", "傅明"}, {"傅明"}, std::nullopt},
      {"the vote read an expected name", "傅志明", {"傅志明", "億志明"}, {"傅志明", "傳志明"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<LineReading> readings;
    for (const std::string& text : c.readings) readings.push_back(reading(text));
    std::vector<ExpectedName> expected;
    for (const std::string& name : c.expected) expected.push_back({name_key(name), name});
    EXPECT_EQ(supported_name(name_key(c.voted), readings, expected), c.want);
  }
}

}  // namespace
}  // namespace pemble
