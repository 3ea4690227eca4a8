/*
 * Pins how a displayed or misread name is tied to a stored one. name_key reduces a name to folded
 * text plus a flag saying that its end was cut off, and compact_name squeezes that key further.
 * The other tests cover the comparisons: containment on word boundaries, whether a shown title
 * fits one known name, and the choice of one name from a list. Throughout, a doubtful match must
 * come out as no match rather than as a guess.
 */
#include "support/name_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pemble {
namespace {

TEST(NameKey, LeavesOutEmojiSymbolsAndATrailingEllipsis) {
  struct Case {
    const char* name;
    const char* key;
    bool cut;
  };
  // The cut flag comes from how the name ends: one ellipsis character, or a run such as "..", "··"
  // or "--:", sets it and is dropped. A single full stop does neither, so "Dr." keeps its dot and
  // counts as whole.
  const Case cases[] = {
      {"Amy 🌸", "amy", false},
      {"★小美★", "小美", false},
      {"👩‍👩‍👧 家族", "家族", false},  // joiners and the emoji they join
      {"Amy🌸Chen", "amy chen", false},
      {"❤️ Lily ❤️", "lily", false},  // with the emoji variation selector
      {"  Hans  STRASSE\u2003", "hans strasse", false},
      {"Ａｍｙ", "amy", false},  // full-width letters
      {"Alexander Wa…", "alexander wa", true},
      {"Alexander Wa...", "alexander wa", true},
      {"投資顧問⋯", "投資顧問", true},
      {"Alexander Wangsworth-Smit--:", "alexander wangsworth-smit", true},  // "…" as read
      {"Alexander Wa··", "alexander wa", true},
      {"T.J. Wong", "t.j. wong", false},
      {"Dr.", "dr.", false},
      {"週末爬山團 (23)", "週末爬山團", false},  // a group's member count
      {"同學會（120）", "同學會", false},
      {"(23)", "(23)", false},
      {"4/4聚餐{43)", "4/4聚餐", false},  // the count's "(" as read
      {"Lab [2]", "lab [2]", false},       // brackets that pair are the name's
      {"Team (A)", "team (a)", false},
      {"🌸🌸", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NameKey key = name_key(c.name);
    EXPECT_EQ(key.text, c.key);
    EXPECT_EQ(key.cut, c.cut);
  }
  // The keys themselves still differ here, "peter & lily" against "peter&lily"; only the compact
  // form, without spaces and punctuation, makes them equal. It is UTF-32 text, hence the U
  // literal.
  EXPECT_EQ(compact_name(name_key("Peter & Lily")), compact_name(name_key("Peter&Lily")));
  EXPECT_EQ(compact_name(name_key("T.J. Wong")), U"tjwong");
}

TEST(NameKey, ContainmentNeedsThreeCharactersOnWordBoundaries) {
  struct Case {
    const char* whole;
    const char* part;
    bool contained;
  };
  // Both strings are given as keys, already in lower case. A change of script counts as a
  // boundary, so "kevin" is found in "投資顧問kevin", and Chinese text needs no space after the part.
  // "小明" fails because it has two characters, "david" because "davidson" runs on in the same word.
  const Case cases[] = {
      {"amanda lee", "lee", true},       {"amanda lee", "ee", false},
      {"amanda lee", "manda", false},    {"投資顧問 kevin", "kevin", true},
      {"投資顧問kevin", "kevin", true},  {"王小明先生", "王小明", true},
      {"王小明", "小明", false},         {"kevin.lin", "kevin", true},
      {"davidson", "david", false},      {"team alpha 7", "alpha", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.whole) + " / " + c.part);
    EXPECT_EQ(contains_as_words(c.whole, c.part), c.contained);
  }
}

TEST(NameKey, ShownNamesFitTheNameByKeySpacingOrTheirUncutStart) {
  struct Case {
    const char* shown;
    const char* name;
    bool fits;
  };
  // The order of the arguments matters: only the shown text may be cut. Where nothing is left
  // after symbols are removed, the answer is no, even for two identical strings such as "🌸" and
  // "🌸".
  const Case cases[] = {
      {"Amy 🌸", "Amy", true},
      {"森川里奈", "森川 里奈", true},
      {"Peter& Lily", "Peter & Lily", true},
      {"TJ Wong", "T.J. Wong", true},
      {"Alexander Wa…", "Alexander Wang", true},
      {"Alexander Wa…", "Alexander", false},  // a cut name goes on after its start
      {"爬山團 (23)", "爬山團", true},          // a group's title with its member count
      {"Al…", "Alexander Wang", false},       // too little left to tell
      {"Amanda Lee", "Lee", false},           // a title or header shows the whole name
      {"傳志明", "傅志明", false},            // no look-alikes: the header is the guard
      {"Wx @ «em", "Kevin", false},
      {"", "Kevin", false},
      {"🌸", "🌸", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shown) + " / " + c.name);
    EXPECT_EQ(shows_name(c.shown, c.name), c.fits);
  }
}

TEST(NameKey, AReadingMatchesOneTargetOrNone) {
  struct Case {
    const char* what;
    const char* reading;
    std::vector<std::string> names;
    std::optional<std::string> want;
  };
  // Stronger evidence must win over weaker. An equal key comes first: "alice" picks "Alice", not
  // "Alice Smith" that merely contains it, and "Amy**" picks "Amy" although "Amy Chen" begins the
  // same way. Looser rules, such as a cut start, containment or a dash read as 一, count only when
  // a single name satisfies them; with two candidates the result is empty.
  const Case cases[] = {
      {"emoji in the name", "Amy", {"Amy 🌸", "Bob"}, "Amy 🌸"},
      {"symbols around the name", "小美", {"★小美★"}, "★小美★"},
      {"the same key first, in the targets' order", "alice", {"Alice Smith", "Alice", "alice"},
       "Alice"},
      {"lost spaces", "森川里奈", {"森川 里奈", "森川"}, "森川 里奈"},
      {"lost spaces around punctuation", "Peter&Lily", {"Peter & Lily"}, "Peter & Lily"},
      {"cut reading: the one name it begins", "Alexander Wa…", {"Alexander Wang", "Alex"},
       "Alexander Wang"},
      {"cut reading: two names begin so", "Alexander…", {"Alexander Wang", "Alexander Lee"},
       std::nullopt},
      {"cut reading: not by containment", "Wang…", {"Alexander Wang"}, std::nullopt},
      {"what seems cut but is the whole name", "Amy**", {"Amy", "Amy Chen"}, "Amy"},
      {"the ellipsis read as stars", "Alexander Wangsworth-Smithson-**",
       {"Alexander Wangsworth-Smithson the Third", "Alexander"},
       "Alexander Wangsworth-Smithson the Third"},
      {"containment on word boundaries", "Lee", {"Amanda Lee", "Bob"}, "Amanda Lee"},
      {"short containment", "ee", {"Amanda Lee"}, std::nullopt},
      {"containment inside a word", "manda", {"Amanda Lee"}, std::nullopt},
      {"the reading holds more than the name", "Alice Smith 2", {"Alice Smith"}, "Alice Smith"},
      {"one character off is somebody else", "傳志明", {"傅志明", "王小明"}, std::nullopt},
      {"so is one letter off", "Kevin Liu", {"Kevin Lin"}, std::nullopt},
      {"two names contain it", "Ali", {"Ali Khan", "Ali Reza"}, std::nullopt},
      {"nothing left to match", "🌸", {"🌸 Amy"}, std::nullopt},
      {"a full-width dash read as 一", "田冠宏一全天候線上諮詢服務專線",
       {"田冠宏－全天候線上諮詢服務專線", "田冠宏"}, "田冠宏－全天候線上諮詢服務專線"},
      {"a dash read as 一 after a spaced name", "Henry Walker 一全天候線上諮詢服務專線",
       {"Henry Walker－全天候線上諮詢服務專線", "Henry Walker"},
       "Henry Walker－全天候線上諮詢服務專線"},
      {"a dash read as 一 in a cut reading", "投資顧問 Cindy 一全天候線上諮詢服--",
       {"投資顧問 Cindy－全天候線上諮詢服務專線", "投資顧問 Cindy"},
       "投資顧問 Cindy－全天候線上諮詢服務專線"},
      {"the long vowel mark read as 一", "ユ一キ", {"ユーキ", "ユキ"}, "ユーキ"},
      {"the same key before dashes alike", "陳一心", {"陳－心", "陳一心"}, "陳一心"},
      {"two names alike but for their dash", "王一明", {"王－明", "王ー明"}, std::nullopt},
      {"alike dashes forgive no other character", "田冠宏二全天候", {"田冠宏－全天候"},
       std::nullopt},
      {"a cut reading alike but for its dash begins two names", "田冠宏一全…",
       {"田冠宏－全天候", "田冠宏－全家"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::size_t> found = match_name(c.reading, c.names);
    // Ends the whole test on a mismatch, so the remaining rows are not run. It also guarantees
    // that want holds a value when it is dereferenced below.
    ASSERT_EQ(found.has_value(), c.want.has_value());
    if (found) {
      // The result is an index into names, and comparing the original spelling tells "Alice" from
      // "alice", whose keys are equal.
      EXPECT_EQ(c.names[*found], *c.want);
    }
  }
}

}  // namespace
}  // namespace pemble
